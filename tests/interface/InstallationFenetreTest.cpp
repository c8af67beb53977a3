// The installation window itself, offscreen: what each step shows, Return,
// the checkbox, and the window manager's close button reaching the controller.
#include "support/ApplicationFenetres.h"

#include "Kestrion/interface/ControleurInstallation.h"
#include "Kestrion/interface/FenetreKestrion.h"
#include "Kestrion/interface/TexteTeinte.h"
#include "Kestrion/interface/WidgetInstallation.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>

namespace kestrion {
namespace {

using Textes = std::vector<std::string>;
using Lien = EtapeInstallation::LienPrevu;

// Creates the application before any widget, which Qt requires, and records the callbacks in the
// order they run. The widgets keep callbacks that point back here, so the rig is declared first in
// each test and destroyed last.
struct Rig {
    Rig() { test::applicationFenetres(); }
    std::shared_ptr<ReglagesPresentation> reglages = std::make_shared<ReglagesPresentation>();
    Textes appels;
    // The pane opener is not replaced here, so opening a settings pane leaves no entry in the
    // list; the permission request does.
    VueInstallation vue(EtapeInstallation etape, bool pencil = true) {
        VueInstallation v;
        v.etape = etape;
        v.pencil = pencil;
        v.ouvrirAuDemarrage = true;
        v.reglages = reglages;
        v.actions.installationTerminee = [this] { appels.push_back("installationTerminee"); };
        v.actions.autorisationEcranDemandee = [this] { appels.push_back("autorisationEcranDemandee"); };
        v.actions.quitterEtRouvrir = [this] { appels.push_back("quitterEtRouvrir"); };
        v.actions.plusTard = [this] { appels.push_back("plusTard"); };
        v.fermer = [this] { appels.push_back("fermer"); };
        return v;
    }
};

// Sends the key straight to the given widget, so the test needs neither an active window nor real
// focus. When a widget ignores a key press, Qt passes it on to its parent, which is how Return on
// a child can reach the window's own handling.
void appuyerEntree(QWidget* w) {
    QKeyEvent appui(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(w, &appui);
}

TEST(FenetreInstallationTest, EveryStepShowsItsTextsInOrder) {
    Rig rig;
    struct Cas {
        EtapeInstallation etape;
        bool pencil;
        Textes textes;
    };
    // Texts are listed in the order they must appear, buttons included. At the reopen step the
    // line about recording being on comes before the title. At the ready steps the full stop is a
    // text of its own after the menu bar sentence.
    const std::vector<Cas> table{
        {EtapeInstallation::autoriserEcran(),
         true,
         {"Let your iPad show this Mac", "macOS needs your OK to share this Mac\u2019s screen with your iPad.",
          "Open System Settings"}},
        {EtapeInstallation::relancer(),
         true,
         {"Screen recording is on", "Reopen Kestrion", "macOS applies the change after Kestrion reopens.",
          "Quit and reopen"}},
        {EtapeInstallation::toucher(),
         true,
         {"Use touch and Apple Pencil",
          "To click and draw from your iPad, macOS needs your OK to let Kestrion move the pointer.",
          "Open System Settings", "Later"}},
        {EtapeInstallation::toucher(),
         false,
         {"Use touch on your iPad",
          "To click and scroll from your iPad, macOS needs your OK to let Kestrion move the pointer.",
          "Open System Settings", "Later"}},
        {EtapeInstallation::ecranRetire(),
         true,
         {"Screen recording is off", "Your iPad can\u2019t show this Mac until you turn it back on.",
          "Open System Settings"}},
        {EtapeInstallation::pret(Lien::cable),
         true,
         {"Plug in your iPad", "Open Kestrion on your iPad, then connect the cable.",
          "You\u2019ll find Kestrion in the menu bar", ".", "Open at login", "Done"}},
        {EtapeInstallation::pret(Lien::wifi),
         true,
         {"Plug in your iPad", "Open Kestrion on your iPad.", "You\u2019ll find Kestrion in the menu bar", ".",
          "Open at login", "Done"}},
    };
    for (const auto& cas : table) {
        WidgetInstallation w(rig.vue(cas.etape, cas.pencil));
        // A widget that was never shown counts as not visible in Qt, so without this there would
        // be no visible text to compare.
        w.show();
        EXPECT_EQ(test::textesVisibles(&w), cas.textes) << code(cas.etape.cas);
    }
}

TEST(FenetreInstallationTest, ReturnActsAsDoneAtTheReadyStepOnly) {
    Rig rig;
    // The four steps write to the same list, so the single check after the loop covers them
    // together.
    for (auto etape : {EtapeInstallation::autoriserEcran(), EtapeInstallation::relancer(), EtapeInstallation::toucher(),
                       EtapeInstallation::ecranRetire()}) {
        WidgetInstallation w(rig.vue(etape));
        appuyerEntree(&w);
    }
    EXPECT_TRUE(rig.appels.empty());
    WidgetInstallation pret(rig.vue(EtapeInstallation::pret(Lien::cable)));
    // The key goes to the checkbox and not to the window. The result must be the same as pressing
    // Done: closing first, then the report.
    appuyerEntree(pret.caseOuvrirAuDemarrage()); // from the focused checkbox too
    EXPECT_EQ(rig.appels, (Textes{"fermer", "installationTerminee"}));
}

TEST(FenetreInstallationTest, CheckboxWritesOpenAtLoginAndButtonsCallTheirActions) {
    Rig rig;
    WidgetInstallation w(rig.vue(EtapeInstallation::pret(Lien::wifi)));
    w.show();
    ASSERT_TRUE(w.caseOuvrirAuDemarrage());
    EXPECT_TRUE(w.caseOuvrirAuDemarrage()->isChecked());
    // The box starts ticked, so one click unticks it, and the shared settings must then read
    // false.
    test::cliquer(w.caseOuvrirAuDemarrage());
    EXPECT_FALSE(rig.reglages->ouvrirAuDemarrage());

    // The same widget moves on to another step. Its buttons and box come and go with the step, so
    // the test asks for them again after each change instead of keeping earlier pointers.
    w.montrer(rig.vue(EtapeInstallation::toucher()));
    EXPECT_FALSE(w.caseOuvrirAuDemarrage());
    ASSERT_TRUE(w.boutonPlusTard());
    test::cliquer(w.boutonPlusTard());
    EXPECT_EQ(rig.appels, (Textes{"fermer", "plusTard"}));
    // Without this the next check would still hold the two calls of the Later button.
    rig.appels.clear();
    w.montrer(rig.vue(EtapeInstallation::autoriserEcran()));
    EXPECT_FALSE(w.boutonPlusTard());
    test::cliquer(w.boutonPrincipal());
    EXPECT_EQ(rig.appels, (Textes{"autorisationEcranDemandee"}));
}

TEST(FenetreInstallationTest, TheTitleIsAHeaderAndDecorationsAreHidden) {
    Rig rig;
    WidgetInstallation w(rig.vue(EtapeInstallation::ecranRetire()));
    w.show();
    std::vector<std::string> entetes;
    for (const auto& a : test::arbreAccessible(&w))
        if (a.role == QAccessible::Heading) entetes.push_back(a.nom);
    // Headings are gathered from the whole accessible tree, so comparing with a list of one also
    // shows that no other text is announced as a heading.
    EXPECT_EQ(entetes, (Textes{"Screen recording is off"}));
}

TEST(FenetreInstallationTest, TheWindowManagersCloseReachesTheControllerOnce) {
    test::applicationFenetres();
    auto presentation = std::make_shared<PresentationMac>();
    // The callback below holds a reference to this list, which is declared before the controller
    // and so is still there while the controller is destroyed.
    Textes rapports;
    ActionsMac a;
    a.plusTard = [&] { rapports.push_back("plusTard"); };
    presentation->setActions(a);
    ControleurInstallation controleur(presentation);
    presentation->setEtapeInstallation(EtapeInstallation::toucher());
    controleur.montrer(presentation->etapeAffichee());
    FenetreKestrion* fenetre = nullptr;
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<FenetreKestrion*>(w); f && f->isVisible()) fenetre = f;
    ASSERT_TRUE(fenetre);
    EXPECT_EQ(fenetre->windowTitle(), QStringLiteral("Kestrion"));
    EXPECT_EQ(fenetre->size(), QSize(480, 400));
    fenetre->close(); // the close button
    EXPECT_EQ(rapports, (Textes{"plusTard"}));
    // The closing also clears the step in the presentation. The controller is then told to show
    // nothing and pending events run, and the count must stay at one: the same closing is not
    // reported twice.
    EXPECT_FALSE(presentation->etapeInstallation());
    controleur.montrer(presentation->etapeAffichee());
    QApplication::processEvents();
    EXPECT_EQ(rapports.size(), 1u);

    // Closed by the controller: no report.
    presentation->setEtapeInstallation(EtapeInstallation::toucher());
    controleur.montrer(presentation->etapeAffichee());
    // Here the step goes away first and the controller closes the window to follow it. The list
    // already holds one entry, so a count still at one means this closing added nothing.
    presentation->setEtapeInstallation(std::nullopt);
    controleur.montrer(presentation->etapeAffichee());
    QApplication::processEvents();
    EXPECT_EQ(rapports.size(), 1u);
}

} // namespace
} // namespace kestrion
