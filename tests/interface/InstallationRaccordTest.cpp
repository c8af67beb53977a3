// The installation window over the real bridge, with the desktop's permission
// answers faked: the steps the desktop never needs on X11 are reached, and the
// window's buttons and closing reach the bridge.
#include "support/ApplicationFenetres.h"

#include "app/support/BridgeRig.h"

#include "Kestrion/interface/ControleurInstallation.h"
#include "Kestrion/interface/FenetreKestrion.h"
#include "Kestrion/interface/WidgetInstallation.h"

#include <gtest/gtest.h>

namespace kestrion {
namespace {

FenetreKestrion* fenetreVisible() {
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<FenetreKestrion*>(w); f && f->isVisible()) return f;
    return nullptr;
}

std::vector<std::string> textes() {
    auto* f = fenetreVisible();
    return f ? test::textesVisibles(f) : std::vector<std::string>{};
}

struct Rig : test::BridgeRig {
    Rig() { test::applicationFenetres(); }
    std::unique_ptr<ControleurInstallation> controleur;
    // The interface object's loop, run by hand after each change.
    void suivre() {
        run();
        controleur->montrer(presentation->etapeAffichee());
        QApplication::processEvents();
    }
};

TEST(InstallationRaccordTest, ScreenRecordingStepAsksThenTheCloseButtonReportsIt) {
    Rig rig;
    rig.backend->captureAllowed = false;
    rig.start();
    rig.controleur = std::make_unique<ControleurInstallation>(rig.presentation);
    rig.suivre();
    ASSERT_EQ(rig.stepCode(), "G2");
    const auto t = textes();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), "Let your iPad show this Mac");

    auto* widget = fenetreVisible()->findChild<WidgetInstallation*>();
    ASSERT_TRUE(widget);
    const int avant = rig.backend->captureRequests;
    widget->boutonPrincipal()->click(); // "Open System Settings"
    rig.run();
    EXPECT_GT(rig.backend->captureRequests.load(), avant);
    EXPECT_FALSE(rig.lines("interface : « Open System Settings » (G2)").empty());

    fenetreVisible()->close(); // the person closes the window
    rig.suivre();
    EXPECT_FALSE(rig.lines("interface : fenêtre d'installation fermée à l'étape G2").empty());
    EXPECT_FALSE(fenetreVisible());
}

TEST(InstallationRaccordTest, WithdrawnRecordingShowsItsStepOverTheReadyOne) {
    Rig rig;
    rig.backend->captureAllowed = true;
    rig.start();
    rig.controleur = std::make_unique<ControleurInstallation>(rig.presentation);
    rig.suivre();
    ASSERT_EQ(rig.stepCode(), "G5");
    EXPECT_EQ(textes().front(), "Plug in your iPad");
    rig.backend->captureAllowed = false; // withdrawn in the desktop, as the permission model reads it
    rig.permissions->setScreenRecording(PermissionState::revoked);
    rig.suivre();
    ASSERT_EQ(rig.stepCode(), "G6");
    EXPECT_EQ(textes().front(), "Screen recording is off");
}

} // namespace
} // namespace kestrion
