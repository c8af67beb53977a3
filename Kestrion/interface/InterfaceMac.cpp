/*
 * Owns the tray controller and the window controllers and ties them to one presentation model.
 * Accessors create each controller on first use. demarrer() does the shared setup, installs the
 * tray, then starts two observation loops that pass the model's values to the window controllers.
 */
#include "Kestrion/interface/InterfaceMac.h"

#include "Kestrion/app/Observation.h"
#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/app/QtMainExecutor.h"
#include "Kestrion/interface/Accessibilite.h"
#include "Kestrion/interface/ControleurInstallation.h"
#include "Kestrion/interface/ControleurPro.h"
#include "Kestrion/interface/ControleurReglages.h"
#include "Kestrion/interface/IconeApp.h"
#include "Kestrion/interface/TexteVersion.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

namespace kestrion {

namespace {

// A null model is replaced by a new one, so presentation_ is set whichever constructor runs.
std::shared_ptr<PresentationMac> ouNouvelle(std::shared_ptr<PresentationMac> p) {
    return p ? std::move(p) : std::make_shared<PresentationMac>();
}

} // namespace

// main_ refers to the object held by mainPropre_, so mainPropre_ must stay declared before it in
// the class: members are initialised in declaration order.
InterfaceMac::InterfaceMac(std::shared_ptr<PresentationMac> presentation, LineLog& journal, const TrayDesktop& bureau)
    : presentation_(ouNouvelle(std::move(presentation))), mainPropre_(std::make_unique<QtMainExecutor>()),
      main_(*mainPropre_), bureau_(ControleurBarreMenus::bureauReel(bureau, journal)) {}

// mainPropre_ stays null here, and the caller's executor must outlive this object.
InterfaceMac::InterfaceMac(std::shared_ptr<PresentationMac> presentation, MainExecutor& main,
                           ControleurBarreMenus::Bureau bureau)
    : presentation_(ouNouvelle(std::move(presentation))), main_(main), bureau_(std::move(bureau)) {}

// The flag drops first so that a late tray callback does nothing. The loops go next, while the
// controllers and the model that their functions reach through this still exist.
InterfaceMac::~InterfaceMac() {
    *vivant_ = false;
    suiviInstallation_.reset();
    suiviPro_.reset();
}

ControleurInstallation& InterfaceMac::installation() {
    if (!installation_) installation_ = std::make_unique<ControleurInstallation>(presentation_);
    return *installation_;
}

ControleurReglages& InterfaceMac::reglages() {
    if (!reglages_) reglages_ = std::make_unique<ControleurReglages>(presentation_);
    return *reglages_;
}

ControleurPro& InterfaceMac::pro() {
    if (!pro_) pro_ = std::make_unique<ControleurPro>(presentation_);
    return *pro_;
}

ControleurBarreMenus& InterfaceMac::barreDesMenus() {
    if (!barreDesMenus_) {
        // The callback holds the flag weakly and tests it before using this, so it is ignored both
        // during destruction and after it.
        std::weak_ptr<bool> vivant = vivant_;
        barreDesMenus_ = std::make_unique<ControleurBarreMenus>(
            presentation_, main_,
            [this, vivant] {
                if (auto v = vivant.lock(); v && *v) ouvrirReglages();
            },
            bureau_);
    }
    return *barreDesMenus_;
}

void InterfaceMac::ouvrirReglages() { reglages().ouvrir(); }

void InterfaceMac::demarrer() {
    // Accessibility, window icon and version text are put in place before the tray is installed
    // and before the loops can create a window controller.
    installerAccessibilite();
    QIcon icone;
    for (int cote : {16, 32, 48, 64, 128, 256}) icone.addPixmap(QPixmap::fromImage(IconeApp::image(cote)));
    QApplication::setWindowIcon(icone);
    presentation_->reglages().setVersion(texteVersion());
    barreDesMenus().installer();
    suiviInstallation_ = std::make_unique<ObservationLoop>(
        main_, [this] { installation().montrer(presentation_->etapeAffichee()); });
    suiviPro_ = std::make_unique<ObservationLoop>(main_, [this] {
        // Both values are read before either is applied, so acting on the first cannot alter what
        // was read for the second.
        const bool pleinEcran = presentation_->ecranPourAutreMac();
        const auto ipad = presentation_->ipadSurMac();
        pro().appliquerPleinEcran(pleinEcran);
        pro().appliquerIPad(ipad);
    });
}

} // namespace kestrion
