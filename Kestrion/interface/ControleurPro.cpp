/*
 * Drives two independent windows from the presentation's state: a full-screen one from a boolean,
 * an iPad one from an optional value. Each apply method creates its window on the first positive
 * call, and closes and drops it on a negative one. Only the iPad window reports its closing,
 * through fenetreIPadFermee(), which clears the model and calls the stop action. Escape in the
 * full-screen window calls a stop action too, but leaves the window to a later
 * appliquerPleinEcran(false).
 */
#include "Kestrion/interface/ControleurPro.h"

#include "Kestrion/interface/FenetreKestrion.h"
#include "Kestrion/interface/FenetrePleinEcran.h"
#include "Kestrion/interface/VueEcranPourAutreMac.h"
#include "platform/dispatch/MainExecutor.h"

#include <QPointer>
#include <QVBoxLayout>

namespace kestrion {

namespace {
// Adapts FenetrePleinEcran to the interface the controller drives. The widget is held by a
// QPointer, which turns null if Qt deletes it first, hence the check before each use after
// construction.
class PleinEcranQt final : public FenetreControlee<VuePleinEcran> {
public:
    explicit PleinEcranQt(const VuePleinEcran& vue) : fenetre_(new FenetrePleinEcran) {
        auto* v = new QVBoxLayout(fenetre_);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(new VueEcranPourAutreMac);
        fenetre_->changerEchap(vue.echap);
    }
    ~PleinEcranQt() override {
        if (fenetre_) {
            fenetre_->hide();
            // The Escape handler can lead here while the window is still processing the key, so
            // deletion waits for the event loop.
            fenetre_->deleteLater();
        }
    }
    void remplacer(const VuePleinEcran& vue) override {
        if (fenetre_) fenetre_->changerEchap(vue.echap);
    }
    void mettreDevant() override {
        if (!fenetre_) return;
        fenetre_->show();
        fenetre_->raise();
        fenetre_->activateWindow();
    }
    // Not the window's delegate: its closing is reported to nobody.
    void changerSurFermeture(std::function<void()>) override {}
    void fermer() override {
        if (fenetre_) fenetre_->close();
    }

private:
    QPointer<FenetrePleinEcran> fenetre_;
};
} // namespace

ControleurPro::ControleurPro(std::shared_ptr<PresentationMac> presentation)
    : ControleurPro(
          std::move(presentation),
          [](const VuePleinEcran& vue) -> std::unique_ptr<FenetreControlee<VuePleinEcran>> {
              return std::make_unique<PleinEcranQt>(vue);
          },
          [](const VueIPadSurMac& vue) -> std::unique_ptr<FenetreControlee<VueIPadSurMac>> {
              // Built directly rather than through fenetreQt(), because the title is set through
              // fenetre(), which the FenetreControlee interface does not offer.
              auto fenetre = std::make_unique<FenetreQt<VueIPadSurMac, WidgetIPadSurMac>>(
                  std::make_unique<WidgetIPadSurMac>(vue), QSize(840, 669));
              fenetre->fenetre()->setWindowTitle(QString::fromStdString(vue.ipad.nom));
              return fenetre;
          }) {}

ControleurPro::ControleurPro(std::shared_ptr<PresentationMac> presentation, MainExecutor&)
    : ControleurPro(std::move(presentation)) {}

ControleurPro::ControleurPro(std::shared_ptr<PresentationMac> presentation, FabriqueFenetre<VuePleinEcran> pleinEcran,
                             FabriqueFenetre<VueIPadSurMac> ipad)
    : presentation_(std::move(presentation)), fabriquePleinEcran_(std::move(pleinEcran)),
      fabriqueIPad_(std::move(ipad)) {}

ControleurPro::~ControleurPro() {
    if (fenetreIPad_) fenetreIPad_->changerSurFermeture({});
}

void ControleurPro::appliquerPleinEcran(bool montrer) {
    assertOnMain();
    if (!montrer) {
        if (pleinEcran_) {
            pleinEcran_->fermer();
            pleinEcran_.reset();
        }
        return;
    }
    // An open window needs no refresh: its Escape closure depends on nothing that changes between
    // calls.
    if (pleinEcran_) return;
    VuePleinEcran vue{[lien = soi_.faible()] {
        LienFaible<ControleurPro>::appeler(
            lien, [](ControleurPro& c) { c.presentation_->actions().arreterEcranPourAutreMac(); });
    }};
    pleinEcran_ = fabriquePleinEcran_(vue);
    if (pleinEcran_) pleinEcran_->mettreDevant();
}

void ControleurPro::appliquerIPad(const std::optional<PresentationMac::IPadSurMac>& ipad) {
    assertOnMain();
    if (!ipad) {
        if (fenetreIPad_) {
            // Without this, a window that reports its own closing would run fenetreIPadFermee()
            // inside fermer(), resetting fenetreIPad_ in the middle of the call and stopping the
            // iPad session as if the person had asked.
            fenetreIPad_->changerSurFermeture({});
            fenetreIPad_->fermer();
            fenetreIPad_.reset();
        }
        return;
    }
    VueIPadSurMac vue{*ipad, calqueIPad_, [lien = soi_.faible()] {
                          LienFaible<ControleurPro>::appeler(
                              lien, [](ControleurPro& c) { c.presentation_->actions().arreterIPadSurMac(); });
                      }};
    // Later values are shown in place; only a newly made window is brought to the front.
    if (fenetreIPad_) {
        fenetreIPad_->remplacer(vue);
        return;
    }
    fenetreIPad_ = fabriqueIPad_(vue);
    if (!fenetreIPad_) return;
    fenetreIPad_->changerSurFermeture([lien = soi_.faible()] {
        LienFaible<ControleurPro>::appeler(lien, [](ControleurPro& c) { c.fenetreIPadFermee(); });
    });
    fenetreIPad_->mettreDevant();
}

void ControleurPro::fenetreIPadFermee() {
    assertOnMain();
    if (fenetreIPad_) {
        fenetreIPad_->changerSurFermeture({});
        fenetreIPad_.reset();
    }
    // fenetreIPad_ is already null here, so if this change leads back to appliquerIPad() without a
    // value, that call finds nothing to close.
    if (presentation_->ipadSurMac()) presentation_->setIpadSurMac(std::nullopt);
    presentation_->actions().arreterIPadSurMac();
}

} // namespace kestrion
