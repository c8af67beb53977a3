/*
 * Puts a diagnostics identifier on the clipboard and raises a copied flag in the settings model,
 * then lowers the flag after a delay. Copies are numbered, and a timer carrying an older number
 * does nothing, so the delay counts from the latest copy.
 */
#include "Kestrion/interface/CopieDiagnostic.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

namespace kestrion {

CopieDiagnostic::CopieDiagnostic(std::shared_ptr<ReglagesPresentation> reglages, PressePapiers pressePapiers,
                                 Annonce annonce, Minuterie minuterie)
    : reglages_(std::move(reglages)), pressePapiers_(std::move(pressePapiers)), annonce_(std::move(annonce)),
      minuterie_(std::move(minuterie)), generation_(std::make_shared<std::uint64_t>(0)) {}

CopieDiagnostic::~CopieDiagnostic() {
    // A reset cut short still shows the short form again.
    if (enAttente_) reglages_->setIdentifiantCopie(false);
}

void CopieDiagnostic::copier(const IdentifiantDiagnostic& identifiant) {
    if (pressePapiers_) pressePapiers_(identifiant.texte());
    reglages_->setIdentifiantCopie(true);
    if (annonce_) annonce_("Copied");
    // Two copies 600 ms apart take numbers 1 and 2: at 1000 ms the first timer finds 2 and
    // returns, and at 1600 ms the second lowers the flag.
    const std::uint64_t mienne = ++*generation_;
    if (!minuterie_) return;
    enAttente_ = true;
    std::weak_ptr<std::uint64_t> generation = generation_;
    std::weak_ptr<ReglagesPresentation> reglages = reglages_;
    minuterie_(duree, [this, generation, reglages, mienne] {
        auto g = generation.lock();
        auto r = reglages.lock();
        // The number is owned by this object alone, so a failed lock means the object is gone and
        // enAttente_ must not be touched.
        if (!g || !r || *g != mienne) return;
        enAttente_ = false;
        r->setIdentifiantCopie(false);
    });
}

CopieDiagnostic::PressePapiers pressePapiersQt() {
    return [](const std::string& texte) {
        if (auto* pp = QGuiApplication::clipboard()) {
            pp->clear();
            pp->setText(QString::fromStdString(texte));
        }
    };
}

CopieDiagnostic::Minuterie minuterieQt() {
    return [](std::chrono::milliseconds delai, std::function<void()> tache) {
        // Qt's timers run on the monotonic clock.
        QTimer::singleShot(delai, QCoreApplication::instance(), std::move(tache));
    };
}

} // namespace kestrion
