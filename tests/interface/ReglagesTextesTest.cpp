// Every text the settings window, its sheet and the auxiliary windows show,
// byte for byte, read from the widget tree and from the accessibility tree.
#include "support/ApplicationFenetres.h"

#include "Kestrion/interface/FeuilleDisposition.h"
#include "Kestrion/interface/TexteTeinte.h"
#include "Kestrion/interface/VueEcranPourAutreMac.h"
#include "Kestrion/interface/VueIPadSurMac.h"
#include "Kestrion/interface/VuePage.h"
#include "Kestrion/interface/VueReglages.h"

#include "platform/dispatch/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QListWidget>

namespace kestrion {
namespace {

using Textes = std::vector<std::string>;

// Shared base for the page tests: one model and one diagnostic copier, from which each call builds
// a new window. The members are initialised before the constructor body makes sure the application
// exists, so widgets belong in the methods and not among the members.
struct Rig {
    Rig() { test::applicationFenetres(); }
    ManualDispatcher dispatcher;
    std::shared_ptr<PresentationMac> presentation = std::make_shared<PresentationMac>();
    // Takes the shared settings out of presentation, so it must stay declared after it: members
    // are initialised in declaration order.
    std::shared_ptr<CopieDiagnostic> copie = std::make_shared<CopieDiagnostic>(presentation->reglagesPartages(),
                                                                               nullptr, nullptr, nullptr);

    // Builds a new window on every call, so a change made to the model between two calls shows up
    // in the next result. The title is read on its own and put first, then the visible texts of
    // the page follow in creation order. Only strings leave the method, because the window is
    // destroyed on return.
    Textes page(PageReglages p) {
        VueReglages vue(presentation, copie, p, &dispatcher.main());
        vue.show();
        EXPECT_EQ(vue.pageAffichee(), p);
        Textes t{vue.titre()->text().toStdString()};
        for (auto& x : test::textesVisibles(vue.page())) t.push_back(x);
        return t;
    }
    // Keeps the names of one role, in the depth-first order of the accessibility tree. The walk
    // skips invisible nodes together with their children, so the window has to be shown before it
    // is read.
    std::vector<std::string> nomsAccessibles(PageReglages p, QAccessible::Role role) {
        VueReglages vue(presentation, copie, p, &dispatcher.main());
        vue.show();
        std::vector<std::string> noms;
        for (const auto& a : test::arbreAccessible(&vue))
            if (a.role == role) noms.push_back(a.nom);
        return noms;
    }
};

TEST(TextesReglagesTest, ThePagesOfThisProgram) {
    Rig rig;
    auto& r = rig.presentation->reglages();
    r.setVersion("1.4 (212)");
    // One peer has a last-seen text and the other has none. The expected list below therefore has
    // "Yesterday" between "Atelier" and its "Forget", while "Salon" is followed directly by
    // "Forget".
    r.setJumelesWiFi({{"a", "Atelier", std::string("Yesterday")}, {"b", "Salon", {}}});
    // The page shortens the identifier: the twelve characters 3f9a27c1d0e4 are shown as the first
    // eight, 3f9a27c1, and an ellipsis.
    r.setIdentifiantDiagnostic(IdentifiantDiagnostic{"3f9a27c1d0e4", {}});
    EXPECT_EQ(rig.page(PageReglages::general),
              (Textes{"General", "Open at login", "Update automatically", "Check for updates"}));
    EXPECT_EQ(rig.page(PageReglages::connexion), (Textes{"Connection and devices", "Allowed on Wi-Fi", "Atelier",
                                                         "Yesterday", "Forget", "Salon", "Forget"}));
    EXPECT_EQ(rig.page(PageReglages::aPropos),
              (Textes{"About", "Version 1.4 (212)", "Diagnostics ID", "3f9a27c1\u2026"}));
    // Without an identifier the row goes away entirely, label included, rather than staying with
    // an empty value.
    r.setIdentifiantDiagnostic(std::nullopt);
    EXPECT_EQ(rig.page(PageReglages::aPropos), (Textes{"About", "Version 1.4 (212)"}));
}

TEST(TextesReglagesTest, EveryPageWithEverySwitchOn) {
    Rig rig;
    Fonctions f;
    f.pencil = f.macSound = f.headlessMac = f.macAsDisplay = f.sharedInput = f.aide = f.ouvrirAuDemarrage =
        f.prioriteImage = f.connecterAuBranchement = f.wifi = f.rapport = true;
    rig.presentation->setFonctions(f);
    auto& r = rig.presentation->reglages();
    r.setVersion("2.0 (3)");
    // The device uses the larger size, yet the Display page is expected to list all three sizes:
    // the texts read are the choices offered, not the current selection.
    r.setAppareilsConnus({{{"a", "Atelier", TypeAppareil::ipad}, "hier", TailleAffichage::larger}});
    r.setJumelesWiFi({{"a", "Atelier", {}}});

    // The sidebar is outside what Rig::page returns, so this test opens its own window to read the
    // entries and their order.
    VueReglages vue(rig.presentation, rig.copie, PageReglages::general, &rig.dispatcher.main());
    Textes barre;
    for (int i = 0; i < vue.barreLaterale()->count(); ++i)
        barre.push_back(vue.barreLaterale()->item(i)->text().toStdString());
    EXPECT_EQ(barre, (Textes{"General", "Display", "Connection and devices", "Sound", "Mac without a display",
                             "Use as a display", "About"}));

    EXPECT_EQ(rig.page(PageReglages::display), (Textes{"Display", "Prefer", "Smoother motion", "Sharper text",
                                                       "Default size", "Atelier", "More space", "Default", "Larger"}));
    EXPECT_EQ(rig.page(PageReglages::connexion),
              (Textes{"Connection and devices", "Connect when plugged in", "Find devices on Wi-Fi", "Allowed on Wi-Fi",
                      "Atelier", "Forget"}));
    EXPECT_EQ(rig.page(PageReglages::son), (Textes{"Sound", "Play Mac sound on the iPad", "Send sound to", "Atelier"}));
    EXPECT_EQ(rig.page(PageReglages::sansEcran),
              (Textes{"Mac without a display", "Use your iPad as this Mac\u2019s only screen, even before you log in.",
                      "Start before login", "You\u2019ll enter your Mac password once.", "Keep this Mac awake",
                      "Main screen", "Atelier"}));
    EXPECT_EQ(rig.page(PageReglages::commeEcran),
              (Textes{"Use as a display",
                      "Use this Mac as a screen for another Mac, or share one keyboard and mouse between them.",
                      "Let other Macs use this screen", "Share keyboard and mouse", "Arrange\u2026"}));
    // No identifier was set in this test, so "Send a report" comes straight after the version.
    EXPECT_EQ(rig.page(PageReglages::aPropos),
              (Textes{"About", "Version 2.0 (3)", "Send a report", "Sends a short log to help fix a problem."}));
}

TEST(TextesReglagesTest, AccessibilityTreeNamesSwitchesMenusAndHeaders) {
    Rig rig;
    Fonctions f;
    f.headlessMac = true;
    rig.presentation->setFonctions(f);
    rig.presentation->reglages().setIdentifiantDiagnostic(IdentifiantDiagnostic{"abc", {}});
    EXPECT_EQ(rig.nomsAccessibles(PageReglages::sansEcran, QAccessible::Heading), (Textes{"Mac without a display"}));
    // A switch may be exposed as a check box or as a button. Both roles are gathered into one list
    // and searched by name, so neither the role chosen nor the other buttons found matter.
    const auto boutons = rig.nomsAccessibles(PageReglages::sansEcran, QAccessible::CheckBox);
    const auto autres = rig.nomsAccessibles(PageReglages::sansEcran, QAccessible::Button);
    Textes tous = boutons;
    tous.insert(tous.end(), autres.begin(), autres.end());
    EXPECT_NE(std::find(tous.begin(), tous.end(), "Start before login"), tous.end());
    EXPECT_NE(std::find(tous.begin(), tous.end(), "Keep this Mac awake"), tous.end());
    EXPECT_EQ(rig.nomsAccessibles(PageReglages::sansEcran, QAccessible::ComboBox), (Textes{"Main screen"}));
    // Title and value are read out as one name, joined by a comma. The ellipsis is added even to
    // an identifier as short as "abc".
    EXPECT_EQ(rig.nomsAccessibles(PageReglages::aPropos, QAccessible::Button), (Textes{"Diagnostics ID, abc\u2026"}));
}

TEST(TextesReglagesTest, ArrangementSheetAndAuxiliaryWindows) {
    test::applicationFenetres();
    // Declared before the sheet whose callback holds a reference to it, so the counter outlives
    // the sheet.
    int fermetures = 0;
    // With no other Mac given, the sheet holds a single tile, this Mac, which is selected from the
    // start.
    FeuilleDisposition seule(std::nullopt, [&] { ++fermetures; });
    seule.show();
    EXPECT_EQ(test::textesVisibles(&seule),
              (Textes{"Arrange your Macs", "Drag the screens to match where your Macs sit.", "Done"}));
    auto tuiles = seule.findChildren<EcranDisposition*>();
    ASSERT_EQ(tuiles.size(), 1);
    EXPECT_TRUE(tuiles[0]->choisi());
    EXPECT_EQ(tuiles[0]->accessibleName(), QStringLiteral("Laptop computer, This Mac"));
    QKeyEvent entree(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the counter can be checked on the next line
    // without running an event loop.
    QApplication::sendEvent(&seule, &entree); // Return runs "Done"
    EXPECT_GE(fermetures, 1);

    // The name contains markup on purpose: the tile must keep the tags as plain characters. This
    // sheet is never shown, which is enough here because findChildren does not depend on
    // visibility.
    FeuilleDisposition deux(QStringLiteral("<b>Studio</b>"), [] {});
    tuiles = deux.findChildren<EcranDisposition*>();
    ASSERT_EQ(tuiles.size(), 2);
    EXPECT_FALSE(tuiles[1]->choisi());
    EXPECT_EQ(tuiles[1]->nom(), QStringLiteral("<b>Studio</b>"));
    EXPECT_EQ(tuiles[1]->size(), QSize(164, 104));
    EXPECT_EQ(tuiles[0]->size(), QSize(132, 86));

    VueEcranPourAutreMac ecran;
    ecran.resize(1440, 900);
    ecran.show();
    EXPECT_EQ(
        test::textesVisibles(&ecran),
        (Textes{"Ready to be a screen", "On your other Mac, open Kestrion and choose this Mac.", "Press Esc to stop"}));

    int arrets = 0;
    // The middle field, given as null here, leaves the view without a picture; the name, the
    // button and the hint must still appear, and the picture area must still have its size.
    WidgetIPadSurMac ipad(VueIPadSurMac{{"Atelier"}, nullptr, [&] { ++arrets; }});
    ipad.show();
    EXPECT_EQ(test::textesVisibles(&ipad), (Textes{"Atelier", "Stop", "Click and type to use your iPad from here."}));
    ipad.boutonArreter()->click();
    EXPECT_EQ(arrets, 1);
    EXPECT_EQ(ipad.emplacement()->size(), QSize(800, 551));
}

TEST(TextesReglagesTest, PictureAreaKeepsOneLayerAndDropsItWhenNoneIsGiven) {
    test::applicationFenetres();
    EmplacementCalque zone;
    zone.resize(800, 551);
    // Created without a parent. The first update makes it a direct child of the area and stretches
    // it to fill it; repeating the update with the same widget must not add a second child.
    auto* calque = new QWidget;
    zone.mettreAJour(calque);
    zone.mettreAJour(calque);
    EXPECT_EQ(zone.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(calque->geometry(), zone.rect());
    // Passing null detaches the layer but must not delete it: the widget is still the caller's,
    // and the test frees it itself below.
    zone.mettreAJour(nullptr);
    EXPECT_TRUE(zone.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    delete calque;
}

} // namespace
} // namespace kestrion
