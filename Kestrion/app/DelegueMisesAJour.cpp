#include "Kestrion/app/DelegueMisesAJour.h"

#include "platform/update/Updater.h"

namespace kestrion {

std::string texteErreur(const UpdateError& error) { return error.text(); }

std::string nomDuCadriciel() { return std::string(Updater::frameworkName) + " " + Updater::frameworkVersion; }

DelegueMisesAJour::DelegueMisesAJour(std::shared_ptr<SystemLog> journal) : journal_(std::move(journal)) {}

void DelegueMisesAJour::didFindValidUpdate(const UpdateItem& item) {
    journal_->write("mise à jour trouvée : " + item.label() + ", " + (item.url.empty() ? "?" : item.url));
    disponible(true);
}

void DelegueMisesAJour::didNotFindUpdate(const UpdateError& error) {
    journal_->write("aucune mise à jour (raison " + std::string(Updater::frameworkName) + " " +
                    std::to_string(error.reason.value_or(-1)) + ") : " + texteErreur(error));
    disponible(false);
}

void DelegueMisesAJour::userDidMakeChoice(int choice, const UpdateItem& item, const UserUpdateState&) {
    const char* choix = "inconnu";
    switch (static_cast<UpdateChoice>(choice)) {
    case UpdateChoice::skip: choix = "ignorée"; break;
    case UpdateChoice::install: choix = "installer"; break;
    case UpdateChoice::later: choix = "plus tard"; break;
    }
    journal_->write("choix de la personne pour " + item.label() + " : " + choix);
    if (static_cast<UpdateChoice>(choice) == UpdateChoice::skip) disponible(false);
}

void DelegueMisesAJour::didDownloadUpdate(const UpdateItem& item) { journal_->write("téléchargée : " + item.label()); }

void DelegueMisesAJour::failedToDownloadUpdate(const UpdateItem& item, const UpdateError& error) {
    journal_->writeError("téléchargement de " + item.label() + " en échec : " + texteErreur(error));
}

void DelegueMisesAJour::didExtractUpdate(const UpdateItem& item) {
    // The updater calls this only once the signature matched and the archive is unpacked.
    journal_->write("signature EdDSA vérifiée, archive extraite : " + item.label());
}

void DelegueMisesAJour::willInstallUpdate(const UpdateItem& item) {
    journal_->write("installation de " + item.label());
}

bool DelegueMisesAJour::willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()>) {
    journal_->write("prête, s'installera en quittant : " + item.label());
    disponible(true);
    return false;
}

void DelegueMisesAJour::willRelaunchApplication() { journal_->write("l'app va se relancer sur la nouvelle version"); }

void DelegueMisesAJour::didAbortWithError(const UpdateError& error) {
    journal_->writeError("cycle interrompu : " + texteErreur(error));
}

void DelegueMisesAJour::didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateError>& error) {
    journal_->write(std::string("vérification ") + (kind == UpdateCheckKind::userInitiated ? "demandée" : "en fond") +
                    " finie" + (error ? ", " + texteErreur(*error) : std::string()));
}

void DelegueMisesAJour::willHandleShowingUpdate(bool handleShowing, const UpdateItem& item, const UserUpdateState&) {
    journal_->write(item.label() + " : " +
                    (handleShowing
                         ? "la fenêtre de " + std::string(Updater::frameworkName) + " la montre"
                         : std::string("ligne « Update available… » seulement, fenêtre au geste de la personne")));
}

void DelegueMisesAJour::didReceiveUserAttention(const UpdateItem& item) {
    journal_->write(item.label() + " regardée par la personne");
}

void DelegueMisesAJour::willFinishUpdateSession() {
    journal_->write("session de mise à jour de " + std::string(Updater::frameworkName) + " finie");
}

} // namespace kestrion
