// The auxiliary windows as Qt makes them: the borderless full screen with
// Escape, and the screen's window whose closing clears the model.
#include "support/ApplicationFenetres.h"

#include "Kestrion/interface/ControleurPro.h"
#include "Kestrion/interface/FenetreKestrion.h"
#include "Kestrion/interface/FenetrePleinEcran.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QScreen>

namespace kestrion {
namespace {

// Returns the first visible top-level window of the type. A window already hidden but not yet
// deleted is skipped, so a null result means that none is showing.
template <class W> W* visible() {
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<W*>(w); f && f->isVisible()) return f;
    return nullptr;
}

struct Rig {
    Rig() {
        // Qt needs its application object before any widget exists, so this comes before a test
        // can build a controller.
        test::applicationFenetres();
        ActionsMac a;
        a.arreterEcranPourAutreMac = [this] { rapports.push_back("arreterEcranPourAutreMac"); };
        a.arreterIPadSurMac = [this] { rapports.push_back("arreterIPadSurMac"); };
        presentation->setActions(a);
    }
    std::shared_ptr<PresentationMac> presentation = std::make_shared<PresentationMac>();
    std::vector<std::string> rapports;
};

TEST(FenetresProTest, FullScreenCoversTheScreenAndEscapeAsksToStop) {
    Rig rig;
    // Given no factory, the controller makes real Qt windows, found afterwards through visible().
    ControleurPro controleur(rig.presentation);
    controleur.appliquerPleinEcran(true);
    auto* fenetre = visible<FenetrePleinEcran>();
    ASSERT_TRUE(fenetre);
    EXPECT_TRUE(fenetre->windowFlags() & Qt::FramelessWindowHint);
    // Compared with the whole screen, not the available area, so space reserved by a desktop panel
    // must be covered too.
    EXPECT_EQ(fenetre->geometry(), QGuiApplication::primaryScreen()->geometry());
    QKeyEvent echap(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() delivers the key before returning and needs no keyboard focus, so the report can
    // be checked at once.
    QApplication::sendEvent(fenetre, &echap);
    EXPECT_EQ(rig.rapports, (std::vector<std::string>{"arreterEcranPourAutreMac"}));
    EXPECT_TRUE(fenetre->isVisible()); // the action does nothing in this program
    controleur.appliquerPleinEcran(false);
    // Lets Qt handle what the closing left pending. From here the window is looked up again, since
    // the earlier pointer may no longer be valid.
    QApplication::processEvents();
    EXPECT_FALSE(visible<FenetrePleinEcran>());
}

TEST(FenetresProTest, TheScreensWindowIsTitledByItAndItsClosingClearsTheModel) {
    Rig rig;
    ControleurPro controleur(rig.presentation);
    rig.presentation->setIpadSurMac(PresentationMac::IPadSurMac{"Atelier"});
    controleur.appliquerIPad(rig.presentation->ipadSurMac());
    auto* fenetre = visible<FenetreKestrion>();
    ASSERT_TRUE(fenetre);
    EXPECT_EQ(fenetre->windowTitle(), QStringLiteral("Atelier"));
    EXPECT_EQ(fenetre->size(), QSize(840, 669));
    fenetre->close(); // the close button
    // close() handles its close event before returning, so the model is already cleared without
    // running the event loop.
    EXPECT_FALSE(rig.presentation->ipadSurMac());
    EXPECT_EQ(rig.rapports, (std::vector<std::string>{"arreterIPadSurMac"}));
    QApplication::processEvents();
    EXPECT_FALSE(visible<FenetreKestrion>());
}

} // namespace
} // namespace kestrion
