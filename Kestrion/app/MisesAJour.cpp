/*
 * Keeps observable flags in step with the updater and, through bindings, with the presentation
 * model. The delegate's callback writes the pending flag, while a changed automatic-check flag is
 * passed to the updater once it has started. Each binding reads its source under tracking, applies
 * the value, and reads again on the main thread after a change. demarrer() has to succeed before
 * verifierMaintenant() reaches the updater.
 */
#include "Kestrion/app/MisesAJour.h"

#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/app/ReglagesPresentation.h"

namespace kestrion {

// The journal is left null, so the constructor makes the system log, and the activation closure is
// left empty, so a check brings nothing forward unless the caller fills it in.
MisesAJour::Environnement MisesAJour::Environnement::duProgramme(MainExecutor& main, const std::string& version) {
    return Environnement{main,
                         systemQueueFactory(),
                         standardDefaults(),
                         systemClock(),
                         UpdaterConfiguration::fromBuild(version),
                         nullptr,
                         {}};
}

MisesAJour::MisesAJour(Environnement e)
    : main_(e.main),
      journal_(e.journal ? std::move(e.journal)
                         : std::make_shared<SyslogSystemLog>("com.quillhaven.kestrion.mac", "mises-a-jour")),
      activerApplication_(std::move(e.activerApplication)), delegue_(std::make_shared<DelegueMisesAJour>(journal_)),
      controleur_(Updater::create(std::move(e.configuration), e.queues, e.main, e.defaults, e.clock)) {
    // Made without starting: demarrer() starts it.
    controleur_->setDelegate(delegue_);
    // The callback captures a bare `this`, so it first checks this weak pointer: once vie_ is
    // destroyed, a late call does nothing. Capturing vie_ strongly would defeat the check.
    std::weak_ptr<int> vie = vie_;
    delegue_->surDisponible = [this, vie](bool valeur) {
        if (vie.lock()) noterDisponible(valeur);
    };
}

// The delegate is shared and can outlive the model, so the callback holding `this` is removed
// here.
MisesAJour::~MisesAJour() { delegue_->surDisponible = nullptr; }

void MisesAJour::setFenetre(std::shared_ptr<UpdateUserDriver> fenetre) {
    controleur_->setUserDriver(std::move(fenetre));
}

// Does nothing once started. After a failure demarre_ stays false, so a later call tries again.
void MisesAJour::demarrer() {
    if (demarre_.peek()) return;
    const std::string cadriciel = nomDuCadriciel();
    if (auto error = controleur_->start()) {
        journal_->writeError(cadriciel + " pas démarré : " + texteErreur(*error));
        return;
    }
    // Set before the next line, because appliquerVerificationAutomatique() ignores changes while
    // this is false. The updater's stored choice then replaces the model's: if the model holds
    // true and the updater false, the flag turns false, and that is written back and logged.
    demarre_.set(true);
    setVerificationAutomatique(controleur_->automaticallyChecksForUpdates());
    const std::string flux = controleur_->feedUrl().empty() ? "absent" : controleur_->feedUrl();
    // Whole hours, the remainder dropped: 86400 gives 24 and 5400 gives 1.
    const long long heures = controleur_->updateCheckInterval().count() / 3600;
    journal_->write(cadriciel + " démarré ; flux " + flux + " ; vérification automatique " +
                    (controleur_->automaticallyChecksForUpdates() ? "oui" : "non") + ", toutes les " +
                    std::to_string(heures) + " h ; téléchargement automatique " +
                    (controleur_->automaticallyDownloadsUpdates() ? "oui" : "non") + " ; profil du système " +
                    (controleur_->sendsSystemProfile() ? "ENVOYÉ" : "pas envoyé"));
}

void MisesAJour::verifierMaintenant() {
    if (!demarre_.peek()) {
        journal_->writeError("vérification demandée, mais " + std::string(Updater::frameworkName) + " n'a pas démarré");
        return;
    }
    journal_->write(std::string("vérification demandée") +
                    (miseAJourDisponible_.peek() ? ", mise à jour en attente ramenée devant" : ""));
    // The program comes forward before the check is asked for, and only when a closure was given.
    if (activerApplication_) activerApplication_();
    controleur_->checkForUpdates();
}

void MisesAJour::noterDisponible(bool valeur) { miseAJourDisponible_.set(valeur); }

void MisesAJour::setVerificationAutomatique(bool valeur) {
    const bool precedente = verificationAutomatique_.peek();
    verificationAutomatique_.set(valeur);
    appliquerVerificationAutomatique(precedente);
}

// Expects the new value to be in the flag already and gets the old one as its argument. Before the
// start, a change stays in the model alone, and demarrer() later overwrites it with the updater's
// value.
void MisesAJour::appliquerVerificationAutomatique(bool precedente) {
    const bool valeur = verificationAutomatique_.peek();
    if (precedente == valeur || !demarre_.peek()) return;
    controleur_->setAutomaticallyChecksForUpdates(valeur);
    journal_->write(std::string("vérification automatique ") + (valeur ? "allumée" : "éteinte"));
}

bool MisesAJour::installerEnQuittant() { return controleur_->installAtQuit(); }

void montrerLigneMiseAJour(bool valeur, PresentationMac& presentation, SystemLog& journal) {
    // An unchanged value returns early, so the journal gets a line only when the menu really
    // changes.
    if (valeur == presentation.miseAJourDisponible()) return;
    presentation.setMiseAJourDisponible(valeur);
    journal.write(std::string("menu « … » : ligne « Update available… » ") + (valeur ? "montrée" : "retirée"));
}

namespace {

// Follows one observed value: `lire` runs under tracking, `appliquer` after it,
// outside the tracking, so what it reads of the target does not re-arm the
// binding. A change posts one main-thread task that reads again.
template <typename T> class Liaison final : public std::enable_shared_from_this<Liaison<T>> {
public:
    Liaison(MainExecutor& main, std::function<std::optional<T>()> lire, std::function<void(const T&)> appliquer)
        : main_(main), lire_(std::move(lire)), appliquer_(std::move(appliquer)) {}

    // Needs a shared_ptr to own the object already: called from the constructor, weak_from_this()
    // would be empty and the posted task could never read again. Each pass replaces the token with
    // one for the new reading.
    void suivre() {
        std::optional<T> valeur;
        std::weak_ptr<Liaison> faible = this->weak_from_this();
        MainExecutor* main = &main_;
        jeton_ = withObservationTracking([&] { valeur = lire_(); },
                                         [faible, main] {
                                             // The read is posted rather than done inside the
                                             // notification. The weak pointer lets a task still
                                             // queued after the binding is dropped do nothing; the
                                             // executor is held by bare pointer and must outlive
                                             // the binding.
                                             main->post([faible] {
                                                 if (auto soi = faible.lock()) soi->suivre();
                                             });
                                         });
        // No value means the model or the presentation is gone, so nothing is applied.
        if (valeur) appliquer_(*valeur);
    }

private:
    MainExecutor& main_;
    std::function<std::optional<T>()> lire_;
    std::function<void(const T&)> appliquer_;
    ObservationToken jeton_;
};

// Applies the current value at once, before returning. The result is the binding's only lasting
// owner: dropping it ends the following.
template <typename T> std::shared_ptr<void> lier(MainExecutor& main, std::function<std::optional<T>()> lire,
                                                 std::function<void(const T&)> appliquer) {
    auto liaison = std::make_shared<Liaison<T>>(main, std::move(lire), std::move(appliquer));
    liaison->suivre();
    return liaison;
}

} // namespace

void relierMisesAJour(const std::shared_ptr<MisesAJour>& misesAJour,
                      const std::shared_ptr<PresentationMac>& presentation) {
    // The model stores these bindings, so a strong pointer to it in their closures would form a
    // cycle and neither would be freed. Each closure locks both pointers again when it runs.
    std::weak_ptr<MisesAJour> m = misesAJour;
    std::weak_ptr<PresentationMac> p = presentation;
    MainExecutor& main = misesAJour->main();

    // 1. The pending flag → the menu's line.
    misesAJour->garderLiaison(lier<bool>(
        main,
        [m, p]() -> std::optional<bool> {
            auto model = m.lock();
            if (!model || !p.lock()) return std::nullopt;
            return model->miseAJourDisponible();
        },
        [m, p](const bool& valeur) {
            auto model = m.lock();
            auto presentationForte = p.lock();
            if (model && presentationForte) montrerLigneMiseAJour(valeur, *presentationForte, model->journal());
        }));
    // 2. Automatic checks → "Update automatically".
    misesAJour->garderLiaison(lier<bool>(
        main,
        [m, p]() -> std::optional<bool> {
            auto model = m.lock();
            if (!model || !p.lock()) return std::nullopt;
            return model->verificationAutomatique();
        },
        [m, p](const bool& valeur) {
            auto presentationForte = p.lock();
            if (!m.lock() || !presentationForte) return;
            // This test and its twin in the third binding end the round trip: a switch turned off
            // in the settings turns the model off, then this binding finds both equal and writes
            // nothing.
            if (presentationForte->reglages().miseAJourAuto() != valeur)
                presentationForte->reglages().setMiseAJourAuto(valeur);
        }));
    // 3. "Update automatically" → automatic checks (and on to the updater).
    misesAJour->garderLiaison(lier<bool>(
        main,
        [m, p]() -> std::optional<bool> {
            auto presentationForte = p.lock();
            if (!m.lock() || !presentationForte) return std::nullopt;
            return presentationForte->reglages().miseAJourAuto();
        },
        [m, p](const bool& valeur) {
            auto model = m.lock();
            if (!model || !p.lock()) return;
            if (model->verificationAutomatique() != valeur) model->setVerificationAutomatique(valeur);
        }));
}

} // namespace kestrion
