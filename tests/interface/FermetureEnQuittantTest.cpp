// Qt closes every window while the application quits (SIGTERM, a logout): those
// closings are not the person's, so no window reports its step's action then,
// while the close button still does.
#include "support/ApplicationFenetres.h"

#include "Kestrion/interface/ControleurInstallation.h"
#include "Kestrion/interface/ControleurPro.h"
#include "Kestrion/interface/ControleurReglages.h"
#include "Kestrion/interface/FenetreKestrion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrion {
namespace {

using Textes = std::vector<std::string>;

// Gives the first visible window found among the application's top-level widgets, or null when
// none is on screen. Hidden windows are passed over, which matters here because a window closed by
// a quit can still exist until pending events have run.
FenetreKestrion* fenetreVisible() {
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<FenetreKestrion*>(w); f && f->isVisible()) return f;
    return nullptr;
}

// What QCoreApplication::quit() sends the application from the main thread.
void quitter() {
    // Sent rather than posted: sendEvent() delivers the event before it returns, so the caller can
    // look at the windows on the next line. It takes no ownership either, so the event can live on
    // the stack.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
}

struct Rig {
    // The member initialisers have already run here, so the presentation and the list exist when
    // the callbacks are set. The callbacks hold a plain pointer to this rig; tests declare the rig
    // before their controller so that the controller is destroyed first.
    Rig() {
        test::applicationFenetres();
        ActionsMac a;
        a.plusTard = [this] { rapports.push_back("plusTard"); };
        a.installationTerminee = [this] { rapports.push_back("installationTerminee"); };
        // The step's code is part of the report, so G2, G3 and G6, which share this callback, can
        // be told apart.
        a.installationFermee = [this](const EtapeInstallation& e) {
            rapports.push_back("installationFermee " + std::string(code(e.cas)));
        };
        a.arreterIPadSurMac = [this] { rapports.push_back("arreterIPadSurMac"); };
        presentation->setActions(a);
    }
    ~Rig() {
        // Windows left hidden by a quit go with their controllers.
        QApplication::processEvents();
    }
    std::shared_ptr<PresentationMac> presentation = std::make_shared<PresentationMac>();
    Textes rapports;
};

TEST(FermetureEnQuittantTest, QuittingClosesTheInstallationWindowWithoutTheStepsAction) {
    struct Cas {
        EtapeInstallation etape;
        std::string rapport;
    };
    // Pairs a step with the single report its close button must give. Two kinds of step have an
    // action of their own, plusTard and installationTerminee; the other three report
    // installationFermee with their code.
    for (const Cas& cas : std::vector<Cas>{
             {EtapeInstallation::autoriserEcran(), "installationFermee G2"},
             {EtapeInstallation::relancer(), "installationFermee G3"},
             {EtapeInstallation::toucher(), "plusTard"},
             {EtapeInstallation::pret(EtapeInstallation::LienPrevu::cable), "installationTerminee"},
             {EtapeInstallation::pret(EtapeInstallation::LienPrevu::wifi), "installationTerminee"},
             {EtapeInstallation::ecranRetire(), "installationFermee G6"},
         }) {
        SCOPED_TRACE(code(cas.etape.cas));
        Rig rig;
        ControleurInstallation controleur(rig.presentation);
        rig.presentation->setEtapeInstallation(cas.etape);
        controleur.montrer(rig.presentation->etapeAffichee());
        ASSERT_TRUE(fenetreVisible());

        quitter();
        EXPECT_FALSE(fenetreVisible()) << "Qt closes the window as the application quits";
        EXPECT_TRUE(rig.rapports.empty());
        EXPECT_TRUE(memeCas(rig.presentation->etapeAffichee(), cas.etape)) << "the step stays for the next start";
        EXPECT_FALSE(rig.presentation->fenetrePanneFermee());

        // The quit refused (the loop goes on): a window shown anew is the person's to close.
        QApplication::processEvents();
        // Showing nothing first makes the controller drop the window the quit closed, so the next
        // call has to bring the step up again.
        controleur.montrer(std::nullopt);
        controleur.montrer(rig.presentation->etapeAffichee());
        ASSERT_TRUE(fenetreVisible());
        fenetreVisible()->close(); // the close button
        // The whole list is compared: one report from the close button, and none left over from
        // the earlier quit.
        EXPECT_EQ(rig.rapports, Textes{cas.rapport});
    }
}

TEST(FermetureEnQuittantTest, QuittingClosesTheScreensWindowWithoutStoppingIt) {
    Rig rig;
    ControleurPro controleur(rig.presentation);
    rig.presentation->setIpadSurMac(PresentationMac::IPadSurMac{"Atelier"});
    controleur.appliquerIPad(rig.presentation->ipadSurMac());
    ASSERT_TRUE(fenetreVisible());
    quitter();
    EXPECT_FALSE(fenetreVisible());
    EXPECT_TRUE(rig.rapports.empty());
    // The value stays set, as it would not be the person who ended the display.
    EXPECT_TRUE(rig.presentation->ipadSurMac());
}

TEST(FermetureEnQuittantTest, QuittingLeavesTheSettingsWindowToItsController) {
    Rig rig;
    ControleurReglages controleur(rig.presentation);
    controleur.ouvrir();
    ASSERT_TRUE(fenetreVisible());
    quitter();
    EXPECT_FALSE(fenetreVisible());
    // The controller's state and the screen differ at this point: no window is visible, yet the
    // controller still counts its window as open.
    EXPECT_TRUE(controleur.fenetreOuverte()) << "a closing the person did not make is not reported";
    QApplication::processEvents();
    controleur.ouvrir(); // brought to the front again
    ASSERT_TRUE(fenetreVisible());
    fenetreVisible()->close();
    EXPECT_FALSE(controleur.fenetreOuverte());
}

} // namespace
} // namespace kestrion
