// The panel's content read from the model: every menu's texts and accessible
// elements in order, the Wi-Fi row's seven states, the More menu, and which action
// each control calls with which device.
#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/interface/BoutonGris.h"
#include "Kestrion/interface/BoutonPrincipalMac.h"
#include "Kestrion/interface/BoutonRond.h"
#include "Kestrion/interface/EnTeteAppareil.h"
#include "Kestrion/interface/EnTeteMenu.h"
#include "Kestrion/interface/Interrupteur.h"
#include "Kestrion/interface/LigneAppareil.h"
#include "Kestrion/interface/LigneWiFiMenu.h"
#include "Kestrion/interface/Matiere.h"
#include "Kestrion/interface/MenuAucunAppareil.h"
#include "Kestrion/interface/MenuPlus.h"
#include "Kestrion/interface/MenuPlusieurs.h"
#include "Kestrion/interface/MenuProbleme.h"
#include "Kestrion/interface/MenuSession.h"
#include "Kestrion/interface/SegmentMac.h"
#include "Kestrion/interface/VueMenu.h"
#include "interface/support/ApplicationQt.h"
#include "interface/support/Panneau.h"
#include "platform/dispatch/MainExecutor.h"

#include <QMenu>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrion;
using essai::ElementAccessible;

namespace {

// The ids differ from the names, so a test that records an id proves that the device itself
// reached the action, not its displayed text.
const AppareilPresente ipad{"ipad-1", "iPad de L\u00e9a", TypeAppareil::ipad};
// The ampersand and the tags are deliberate test input: they must come out literally in texts and
// accessible names, neither taken as a keyboard mnemonic nor rendered as bold.
const AppareilPresente iphone{"iphone-2", "Phone & <b>x</b>", TypeAppareil::iphone};

// Holds one complete panel with its own model. Members are destroyed in reverse order, so fond
// goes before the executor and the model that the view was built with. Declare anything the view's
// callbacks use above fond.
struct Banc {
    std::shared_ptr<PresentationMac> presentation = std::make_shared<PresentationMac>();
    // Drained by hand in montrer(), so a change made to the model is seen by the view when the
    // test decides, not at some later moment.
    RunLoopExecutor main;
    // Addresses the view asks to open are recorded here through its last callback; nothing is
    // opened while the tests run.
    std::vector<std::string> adresses;
    int menusPlus = 0;
    std::unique_ptr<Matiere> fond;
    // A plain pointer that this struct does not delete. The view is handed to fabriquerMatiere,
    // and what fond destroys is the surface made around it.
    VueMenu* vue;

    Banc() {
        vue = new VueMenu(
            presentation, main,
            [this] {
                ++menusPlus;
                // An empty menu is enough: the entries are checked separately through menuPlus,
                // and the panel tests look at whether a menu is open.
                return std::make_unique<QMenu>();
            },
            [this](const std::string& a) { adresses.push_back(a); });
        fond.reset(fabriquerMatiere(vue, 28));
    }
    // Lets the model's notifications reach the view, then lays the panel out.
    QImage montrer(Apparence a = Apparence::claire) {
        // This has to come first: without it the layout and the drawing below would still show the
        // previous state of the model.
        main.drain();
        essai::appliquerApparence(*fond, a);
        essai::disposer();
        // The ideal height is read after one layout pass, so it is measured on the content just
        // delivered. The second pass then places the children in the surface's new size.
        fond->resize(VueMenu::largeur, vue->hauteurIdeale());
        essai::disposer();
        return essai::dessinerSur(*fond, a == Apparence::claire ? QColor(200, 210, 220) : QColor(30, 40, 50));
    }
    std::vector<std::string> textes() {
        // Shows the panel first, so callers may change the model and read the texts directly. It
        // also puts the panel back in the light appearance.
        montrer();
        return essai::textesAffiches(*vue);
    }
};

// Builds the description of a session on the iPad. In the tests it appears inside
// EtatMenu::session(session(...)), where the inner call is this helper and the outer one makes the
// menu state.
AppareilEnSession session(LienAppareil lien, ModeAffichage mode = ModeAffichage::extend,
                          TailleAffichage taille = TailleAffichage::standard) {
    return AppareilEnSession{ipad, lien, mode, taille, false};
}

using Textes = std::vector<std::string>;

TEST(VueMenu, NoDeviceShowsTheHeaderAndTheHintOnly) {
    // Nothing is set on the model, so this also fixes the starting state of PresentationMac: no
    // device and empty lists.
    Banc b;
    EXPECT_EQ(b.textes(), (Textes{"Devices", "Plug in your iPad, or open Kestrion on it."}));
    EXPECT_EQ(b.vue->cas(), EtatMenu::Cas::aucunAppareil);
    // The More button has an accessible name but no drawn text, which is why it is in this list
    // and not among the texts above.
    const std::vector<ElementAccessible> attendus{
        {QAccessible::Heading, "Devices"},
        {QAccessible::ButtonMenu, "More"},
        {QAccessible::StaticText, "Plug in your iPad, or open Kestrion on it."},
    };
    EXPECT_EQ(essai::elementsAccessibles(*b.vue), attendus);
    essai::garder(b.montrer(), "panneau-aucun-appareil-clair");
    essai::garder(b.montrer(Apparence::sombre), "panneau-aucun-appareil-sombre");
}

TEST(VueMenu, NoDeviceListsEachListWithItsSubtitleInOrder) {
    Banc b;
    // The three groups come from three separate setters. The devices in the state itself are shown
    // first, then those to plug in again, then those seen without authorisation.
    b.presentation->setEtatMenu(EtatMenu::aucunAppareil({ipad}));
    b.presentation->setARebrancher({iphone});
    b.presentation->setVusSansAutorisation({AppareilPresente{"x", "Tablette", TypeAppareil::ipad}});
    EXPECT_EQ(b.textes(),
              (Textes{"Devices", "Plug in your iPad, or open Kestrion on it.", "On this Wi-Fi", "iPad de L\u00e9a",
                      "Ready on Wi-Fi", "Phone & <b>x</b>", "Plug in the cable to use Wi-Fi again", "Tablette",
                      "Plug in the cable once to use Wi-Fi"}));
    // The cast is unchecked and holds because the state set above selects this type of menu.
    // Changing the state in the test means changing the cast as well.
    auto* menu = static_cast<MenuAucunAppareil*>(b.vue->menu());
    // An assertion rather than an expectation, because the lines below index the list and must not
    // run on a shorter one.
    ASSERT_EQ(menu->lignes().size(), 3u);
    EXPECT_EQ(menu->lignes()[0]->symbole()->nom(), QStringLiteral("ipad.landscape"));
    EXPECT_EQ(menu->lignes()[1]->symbole()->nom(), QStringLiteral("iphone"));
    for (LigneAppareil* l : menu->lignes()) {
        EXPECT_EQ(l->height(), 52);
        EXPECT_EQ(l->accessoire(), nullptr); // informative only
    }
    const auto elements = essai::elementsAccessibles(*b.vue);
    // Title and subtitle of a row are read together.
    EXPECT_NE(
        std::find(elements.begin(), elements.end(),
                  ElementAccessible{QAccessible::StaticText, "Phone & <b>x</b>, Plug in the cable to use Wi-Fi again"}),
        elements.end());
    essai::garder(b.montrer(), "panneau-listes-clair");
    // The lists emptied: the hint alone again.
    b.presentation->setEtatMenu(EtatMenu::aucunAppareil());
    // Each list is emptied through its own setter, just as each was filled; the state set above
    // carries only the first group.
    b.presentation->setARebrancher({});
    b.presentation->setVusSansAutorisation({});
    EXPECT_EQ(b.textes(), (Textes{"Devices", "Plug in your iPad, or open Kestrion on it."}));
}

TEST(VueMenu, SessionMenuTextsPerLinkAndWiFiRow) {
    struct Cas {
        LienAppareil lien;
        // Empty means that the session menu has no Wi-Fi row at all: its title, subtitle and
        // button are all absent from the second case.
        std::optional<LigneWiFi> wifi;
        Textes attendus;
    };
    const Textes debut{"iPad de L\u00e9a"};
    const Cas cas[] = {
        {LienAppareil::cable,
         LigneWiFi::jamaisAutorise,
         {"iPad de L\u00e9a", "Connected with cable", "Extend", "Mirror", "Size", "More space", "Default", "Larger",
          "Wi-Fi", "Use it without the cable", "Allow", "Disconnect"}},
        {LienAppareil::wifi,
         std::nullopt,
         {"iPad de L\u00e9a", "Connected over Wi-Fi", "Extend", "Mirror", "Size", "More space", "Default", "Larger",
          "Disconnect"}},
    };
    for (const Cas& c : cas) {
        // A new bench for each case keeps the Wi-Fi row of the first from being carried into the
        // second.
        Banc b;
        b.presentation->setEtatMenu(EtatMenu::session(session(c.lien)));
        b.presentation->setLigneWiFi(c.wifi);
        const Textes t = b.textes();
        // The name sits above its status at the same x: compare as read, name first.
        EXPECT_EQ(t, c.attendus);
        auto* menu = static_cast<MenuSession*>(b.vue->menu());
        EXPECT_FALSE(menu->ligneSon()->isVisible()); // the sound switch is off in this program
        EXPECT_EQ(menu->enTete()->height(), 36);
        EXPECT_EQ(menu->enTete()->symbole()->nom(), QStringLiteral("ipad.landscape"));
        EXPECT_EQ(menu->choixMode()->height(), 34);
        EXPECT_EQ(menu->choixTaille()->height(), 34);
        EXPECT_EQ(menu->deconnecter()->height(), 36);
        // The full width of the menu: the panel's 344 less a margin of 16 on each side.
        EXPECT_EQ(menu->deconnecter()->width(), 312);
        // The presence of the Wi-Fi row also tells the two cases apart when naming the images: it
        // is set for the cable session and empty for the Wi-Fi one.
        essai::garder(b.montrer(), c.wifi ? "panneau-session-cable-clair" : "panneau-session-wifi-clair");
        if (c.wifi) essai::garder(b.montrer(Apparence::sombre), "panneau-session-cable-sombre");
    }
}

TEST(VueMenu, SessionAccessibleElements) {
    Banc b;
    b.presentation->setEtatMenu(EtatMenu::session(session(LienAppareil::cable)));
    b.presentation->setLigneWiFi(LigneWiFi::refuseSurAppareil);
    b.montrer();
    // A title and its subtitle form one element joined by a comma. The row's button adds the
    // device to its visible "Try again", so that it makes sense when read alone, away from its
    // row.
    const std::vector<ElementAccessible> attendus{
        {QAccessible::StaticText, "iPad de L\u00e9a, Connected with cable"},
        {QAccessible::ButtonMenu, "More"},
        {QAccessible::Button, "Extend"},
        {QAccessible::Button, "Mirror"},
        {QAccessible::StaticText, "Size"},
        {QAccessible::Button, "More space"},
        {QAccessible::Button, "Default"},
        {QAccessible::Button, "Larger"},
        {QAccessible::StaticText, "Wi-Fi, Declined on iPad de L\u00e9a"},
        {QAccessible::Button, "Try again, Wi-Fi for iPad de L\u00e9a"},
        {QAccessible::Button, "Disconnect"},
    };
    EXPECT_EQ(essai::elementsAccessibles(*b.vue), attendus);
}

TEST(VueMenu, ProblemMenuWrapsTheSentenceOfALongName) {
    Banc b;
    // The session stays set while the two lines below describe the problem. The problem menu must
    // win over the session menu, which the check of cas() confirms.
    b.presentation->setEtatMenu(EtatMenu::session(session(LienAppareil::cable)));
    b.presentation->setAppareilEnAttente(ipad);
    b.presentation->setAutorisationEcranRetiree(true);
    const Textes attendus{"Devices", "Screen recording is off",
                          "iPad de L\u00e9a is waiting. It can\u2019t show this Mac until screen recording is back on.",
                          "Open System Settings"};
    EXPECT_EQ(b.textes(), attendus);
    EXPECT_EQ(b.vue->cas(), EtatMenu::Cas::probleme);
    // The pointer is used again after the name changes, so the test relies on the menu being
    // updated in place and not rebuilt.
    auto* menu = static_cast<MenuProbleme*>(b.vue->menu());
    // Both heights are taken with the short name, before the change, as the base for the
    // comparisons below.
    const int hauteurCourte = b.vue->hauteurIdeale();
    const int phraseCourte = menu->phrase()->height();
    essai::garder(b.montrer(), "panneau-probleme-clair");
    // The id stays the same and only the name grows. A run of 120 letters offers no space to break
    // at, so the sentence has to wrap inside the name itself.
    b.presentation->setAppareilEnAttente(AppareilPresente{"ipad-1", std::string(120, 'W'), TypeAppareil::ipad});
    b.montrer();
    EXPECT_GT(menu->phrase()->height(), phraseCourte);
    EXPECT_GT(b.vue->hauteurIdeale(), hauteurCourte);
    EXPECT_EQ(menu->phrase()->texteAffiche(), menu->phrase()->texte()); // wrapped, never cut
    EXPECT_EQ(menu->bouton()->width(), 312 - 24);
    QTest::mouseClick(menu->bouton(), Qt::LeftButton);
    // The click goes through the view's address callback into the bench's list. Comparing the
    // whole list also proves that one click gives one request.
    EXPECT_EQ(b.adresses, (Textes{"x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"}));
}

TEST(VueMenu, SeveralSessionsEachRowDisconnectsOnlyItsDevice) {
    Banc b;
    std::vector<std::string> deconnectes;
    ActionsMac actions;
    actions.deconnecter = [&](const AppareilPresente& a) { deconnectes.push_back(a.id); };
    // The actions are in place before the first display, so the rows are built with them already
    // set.
    b.presentation->setActions(actions);
    b.presentation->setEtatMenu(EtatMenu::plusieurs(
        {AppareilEnSession{ipad, LienAppareil::cable, ModeAffichage::extend, TailleAffichage::standard, false},
         AppareilEnSession{iphone, LienAppareil::wifi, ModeAffichage::mirror, TailleAffichage::larger, false}}));
    // A row gives the link in its short form and the mode, but not the size: the second session is
    // set to larger and its text does not say so.
    EXPECT_EQ(b.textes(),
              (Textes{"Devices", "iPad de L\u00e9a", "Cable, Extend", "Phone & <b>x</b>", "Wi-Fi, Mirror"}));
    auto* menu = static_cast<MenuPlusieurs*>(b.vue->menu());
    ASSERT_EQ(menu->lignes().size(), 2u);
    // The cast gives null both when the row has no accessory and when it has another kind of
    // control, so the assertion below covers the two.
    auto* x = qobject_cast<BoutonRond*>(menu->lignes()[1]->accessoire());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->symbole(), QStringLiteral("xmark"));
    EXPECT_EQ(x->accessibleName(), QStringLiteral("Disconnect Phone & <b>x</b>"));
    // The second row is the one clicked: buttons all tied to the first device would record ipad-1
    // and fail.
    QTest::mouseClick(x, Qt::LeftButton);
    EXPECT_EQ(deconnectes, (Textes{"iphone-2"}));
}

TEST(VueMenu, ProblemAndSeveralSessionsAccessibleElements) {
    {
        Banc b;
        // No session is set here, unlike in the test with the long name: a waiting device and the
        // withdrawn permission are enough to bring up the problem menu.
        b.presentation->setAppareilEnAttente(iphone);
        b.presentation->setAutorisationEcranRetiree(true);
        b.montrer();
        const std::vector<ElementAccessible> attendus{
            {QAccessible::Heading, "Devices"},
            {QAccessible::ButtonMenu, "More"},
            {QAccessible::StaticText, "Screen recording is off"},
            {QAccessible::StaticText,
             "Phone & <b>x</b> is waiting. It can\u2019t show this Mac until screen recording is back on."},
            {QAccessible::Button, "Open System Settings"},
        };
        EXPECT_EQ(essai::elementsAccessibles(*b.vue), attendus);
        essai::garder(b.montrer(Apparence::sombre), "panneau-probleme-sombre");
    }
    {
        Banc b;
        // A list of one device still gives the menu for several, with its Devices heading. The
        // kind of state decides the menu, not the number of sessions.
        b.presentation->setEtatMenu(EtatMenu::plusieurs(
            {AppareilEnSession{ipad, LienAppareil::cable, ModeAffichage::extend, TailleAffichage::standard, false}}));
        b.montrer();
        const std::vector<ElementAccessible> attendus{
            {QAccessible::Heading, "Devices"},
            {QAccessible::ButtonMenu, "More"},
            {QAccessible::StaticText, "iPad de L\u00e9a, Cable, Extend"},
            {QAccessible::Button, "Disconnect iPad de L\u00e9a"},
        };
        EXPECT_EQ(essai::elementsAccessibles(*b.vue), attendus);
    }
}

TEST(VueMenu, BlockAndRowRadii) {
    Banc b;
    // The lambda is called on the spot: it starts from this program's own settings and changes
    // one, so the others keep their real values.
    b.presentation->setFonctions([] {
        Fonctions f = Fonctions::deCeProgramme();
        f.macSound = true; // to see the sound row, hidden in this program
        return f;
    }());
    b.presentation->setEtatMenu(EtatMenu::session(session(LienAppareil::cable)));
    b.presentation->setLigneWiFi(LigneWiFi::fait);
    b.montrer();
    auto* menu = static_cast<MenuSession*>(b.vue->menu());
    EXPECT_TRUE(menu->ligneSon()->isVisible());
    EXPECT_EQ(static_cast<BlocArrondi*>(menu->ligneSon())->rayon(), 12);
    EXPECT_EQ(menu->ligneSon()->height(), 48);
    EXPECT_EQ(menu->ligneWiFi()->ligne()->rayon(), 16);
    EXPECT_EQ(menu->interrupteurSon()->size(), QSize(54, 24));
    EXPECT_EQ(menu->interrupteurSon()->accessibleName(), QStringLiteral("Play Mac sound"));
    // The switch reports the gesture with the session's device, and shows the model's value again.
    std::vector<std::pair<std::string, bool>> sons;
    // Starts from the actions already in the model and replaces one. The menu is already built at
    // this point, so the click below also shows that a later change of actions reaches its
    // controls.
    ActionsMac a = b.presentation->actions();
    a.changerSon = [&](const AppareilPresente& d, bool oui) { sons.emplace_back(d.id, oui); };
    b.presentation->setActions(a);
    b.montrer();
    // Clicking moves the switch from off to on, so the action receives true.
    menu->interrupteurSon()->click();
    EXPECT_EQ(sons, (std::vector<std::pair<std::string, bool>>{{"ipad-1", true}}));
    // The action only recorded the call and the model still says off. There is no montrer() in
    // between, so the switch has to return by itself, without waiting for a notification.
    EXPECT_FALSE(menu->interrupteurSon()->isChecked());
    const Textes t = b.textes();
    EXPECT_NE(std::find(t.begin(), t.end(), "Play Mac sound"), t.end());
    essai::garder(b.montrer(), "panneau-session-son-clair");
}

TEST(VueMenu, ContentIsAlways344WideWhateverTheMenu) {
    Banc b;
    // One bench goes through all four states in turn, so the sizes are checked across changes of
    // menu type and not just on a first display.
    std::vector<EtatMenu> etats{EtatMenu::aucunAppareil(), EtatMenu::session(session(LienAppareil::cable)),
                                EtatMenu::plusieurs({session(LienAppareil::wifi)}), EtatMenu::aucunAppareil({ipad})};
    for (EtatMenu& e : etats) {
        b.presentation->setEtatMenu(std::move(e));
        b.montrer();
        // The width is made of 16 + 312 + 16. In height the margins differ, 14 above the menu and
        // 16 below it.
        EXPECT_EQ(b.vue->width(), 344);
        EXPECT_EQ(b.vue->menu()->width(), 312);
        EXPECT_EQ(b.vue->menu()->x(), 16);
        EXPECT_EQ(b.vue->menu()->y(), 14);
        EXPECT_EQ(b.vue->hauteurIdeale(), 14 + b.vue->menu()->height() + 16);
    }
}

TEST(VueMenu, AChoiceTheOwnerDoesNotKeepLeavesTheOldSegmentChosen) {
    Banc b;
    std::vector<std::pair<std::string, ModeAffichage>> modes;
    std::vector<std::pair<std::string, TailleAffichage>> tailles;
    ActionsMac actions;
    // The action records the request and leaves the model alone, standing for an owner that does
    // not accept the choice.
    actions.changerMode = [&](const AppareilPresente& a, ModeAffichage m) { modes.emplace_back(a.id, m); };
    actions.changerTaille = [&](const AppareilPresente& a, TailleAffichage t) { tailles.emplace_back(a.id, t); };
    b.presentation->setActions(actions);
    b.presentation->setEtatMenu(
        EtatMenu::session(session(LienAppareil::cable, ModeAffichage::extend, TailleAffichage::standard)));
    b.montrer();
    auto* menu = static_cast<MenuSession*>(b.vue->menu());
    // Segments count from zero in display order. Here 1 is Mirror, and 2 on the next line is
    // Larger; the model holds Extend and Default, indexes 0 and 1.
    QTest::mouseClick(menu->choixMode()->segment(1), Qt::LeftButton);
    QTest::mouseClick(menu->choixTaille()->segment(2), Qt::LeftButton);
    // Gives any pending notification the chance to run before the check that the old segments are
    // still chosen.
    b.montrer();
    EXPECT_EQ(modes, (std::vector<std::pair<std::string, ModeAffichage>>{{"ipad-1", ModeAffichage::mirror}}));
    EXPECT_EQ(tailles, (std::vector<std::pair<std::string, TailleAffichage>>{{"ipad-1", TailleAffichage::larger}}));
    EXPECT_EQ(menu->choixMode()->indexChoisi(), 0);
    EXPECT_EQ(menu->choixTaille()->indexChoisi(), 1);
    // The model answers: the same menu, updated in place.
    b.presentation->setEtatMenu(
        EtatMenu::session(session(LienAppareil::cable, ModeAffichage::mirror, TailleAffichage::larger)));
    b.montrer();
    // The address must be unchanged: a rebuilt menu could show the right segments too, but would
    // lose whatever was open or focused in it.
    EXPECT_EQ(b.vue->menu(), menu);
    EXPECT_EQ(menu->choixMode()->indexChoisi(), 1);
    EXPECT_EQ(menu->choixTaille()->indexChoisi(), 2);
}

TEST(VueMenu, AnOpenMoreMenuSurvivesAModelUpdate) {
    Banc b;
    b.presentation->setEtatMenu(EtatMenu::session(session(LienAppareil::cable)));
    b.presentation->setLigneWiFi(LigneWiFi::enCours);
    b.montrer();
    auto* menu = static_cast<MenuSession*>(b.vue->menu());
    BoutonMenuPlus* plus = menu->enTete()->boutonPlus();
    // The call has to return while the menu is still up; one that waited for the menu to close
    // would leave nothing open for the assertion below.
    plus->ouvrir();
    ASSERT_NE(plus->menuOuvert(), nullptr);
    // Two changes are made before a single display, so the open menu must survive both the row's
    // update and the session's. The new subtitle checked last proves that the update really
    // arrived.
    b.presentation->setLigneWiFi(LigneWiFi::fait);
    b.presentation->setEtatMenu(EtatMenu::session(session(LienAppareil::cable, ModeAffichage::mirror)));
    b.montrer();
    EXPECT_EQ(b.vue->menu(), menu);
    EXPECT_EQ(menu->enTete()->boutonPlus(), plus);
    EXPECT_NE(plus->menuOuvert(), nullptr);
    EXPECT_EQ(menu->ligneWiFi()->ligne()->sousTitre()->texte(), QStringLiteral("Works without the cable"));
}

TEST(LigneWiFiMenu, SevenStates) {
    // An empty bouton means a state with no button. Otherwise it gives the visible label, the
    // accessible name and whether the button is the principal one, which is the case for a first
    // authorisation alone.
    struct Cas {
        LigneWiFi etat;
        std::string sousTitre;
        std::optional<BoutonLigneWiFi> bouton;
    };
    const std::string nom = "iPad & <i>co</i>";
    const Cas cas[] = {
        {LigneWiFi::jamaisAutorise, "Use it without the cable",
         BoutonLigneWiFi{"Allow", "Allow iPad & <i>co</i> on Wi-Fi", true}},
        {LigneWiFi::enCours, "Setting up\u2026", std::nullopt},
        {LigneWiFi::attendLAppareil, "Tap Allow on iPad & <i>co</i>", std::nullopt},
        {LigneWiFi::fait, "Works without the cable", std::nullopt},
        {LigneWiFi::dejaAutorise, "Works without the cable",
         BoutonLigneWiFi{"Set up again", "Set up again, Wi-Fi for iPad & <i>co</i>", false}},
        {LigneWiFi::refuseSurAppareil, "Declined on iPad & <i>co</i>",
         BoutonLigneWiFi{"Try again", "Try again, Wi-Fi for iPad & <i>co</i>", false}},
        {LigneWiFi::echec, "Couldn\u2019t set it up",
         BoutonLigneWiFi{"Try again", "Try again, Wi-Fi for iPad & <i>co</i>", false}},
    };
    const AppareilPresente appareil{"id-7", nom, TypeAppareil::ipad};
    for (const Cas& c : cas) {
        SCOPED_TRACE(std::string(nomCas(c.etat)));
        // The content is first checked as plain data, then through the widget built from the same
        // state. A failure in the second part alone points to the display, not to the choice of
        // texts.
        const ContenuLigneWiFi contenu = contenuLigneWiFi(c.etat, nom);
        EXPECT_EQ(contenu.sousTitre, c.sousTitre);
        EXPECT_EQ(contenu.bouton, c.bouton);

        std::vector<std::string> appels;
        LigneWiFiMenu ligne(c.etat, appareil, [&](const AppareilPresente& a) { appels.push_back(a.id); });
        // There is no panel here to size the row, so the test gives it the width of a menu and the
        // height of a row.
        ligne.resize(312, 52);
        essai::dessiner(ligne);
        EXPECT_EQ(ligne.ligne()->titre()->texte(), QStringLiteral("Wi-Fi"));
        EXPECT_EQ(ligne.ligne()->symbole()->nom(), QStringLiteral("wifi"));
        EXPECT_EQ(ligne.ligne()->sousTitre()->texte().toStdString(), c.sousTitre);
        EXPECT_EQ(ligne.ligne()->height(), 52);
        QAbstractButton* bouton = ligne.bouton();
        // Checks presence in both directions. Past this line a button on screen means one in the
        // table, so reading c.bouton further down is valid.
        ASSERT_EQ(bouton != nullptr, c.bouton.has_value());
        // Taken by the three states without a button: enCours, attendLAppareil and fait.
        if (!bouton) continue;
        EXPECT_EQ(bouton->accessibleName().toStdString(), c.bouton->libelleAccessible);
        if (c.bouton->principal) {
            // The type separates the two looks: a principal button must be a BoutonPrincipalMac,
            // the others a small BoutonGris, with the same height of 28.
            EXPECT_NE(qobject_cast<BoutonPrincipalMac*>(bouton), nullptr);
            EXPECT_EQ(bouton->height(), 28);
        } else {
            auto* gris = qobject_cast<BoutonGris*>(bouton);
            ASSERT_NE(gris, nullptr);
            EXPECT_TRUE(gris->petit());
            EXPECT_EQ(bouton->height(), 28);
        }
        QTest::mouseClick(bouton, Qt::LeftButton);
        EXPECT_EQ(appels, (std::vector<std::string>{"id-7"}));
    }
}

TEST(LigneWiFiMenu, UpdatedInPlaceKeepsAnUnchangedButton) {
    LigneWiFiMenu ligne(LigneWiFi::refuseSurAppareil, ipad, [](const AppareilPresente&) {});
    // Kept to compare addresses. The two refusal-like states have equal button contents, the
    // accessible name included, so the row has no reason to make a new one.
    QAbstractButton* avant = ligne.bouton();
    ligne.actualiser(LigneWiFi::echec, ipad, [](const AppareilPresente&) {});
    EXPECT_EQ(ligne.bouton(), avant); // "Try again" both times
    EXPECT_EQ(ligne.ligne()->sousTitre()->texte(), QStringLiteral("Couldn\u2019t set it up"));
    ligne.actualiser(LigneWiFi::enCours, ipad, [](const AppareilPresente&) {});
    // Read straight after the update, with no drawing or event loop in between: the row must give
    // up its button at once.
    EXPECT_EQ(ligne.bouton(), nullptr);
}

TEST(MenuPlus, ItemsByHelpAndUpdate) {
    using G = EntreeMenuPlus::Genre;
    struct Cas {
        // The separator before Quit is in every case, and an available update brings a second one.
        // With both flags set there are six entries, and five when help is missing.
        bool miseAJour, aide;
        std::vector<std::string> titres; // "-" for a separator
    };
    const Cas cas[] = {
        {false, false, {"Settings\u2026", "-", "Quit"}},
        {false, true, {"Settings\u2026", "Help", "-", "Quit"}},
        {true, false, {"Settings\u2026", "-", "Update available\u2026", "-", "Quit"}},
        {true, true, {"Settings\u2026", "Help", "-", "Update available\u2026", "-", "Quit"}},
    };
    for (const Cas& c : cas) {
        // Fresh counters for each case, captured by reference in the four callbacks, so the totals
        // below belong to one menu only.
        int reglages = 0, aide = 0, miseAJour = 0, quitter = 0;
        auto menu = menuPlus(c.miseAJour, c.aide,
                             GestesMenuPlus{[&] { ++reglages; }, [&] { ++aide; }, [&] { ++miseAJour; }},
                             [&] { ++quitter; });
        std::vector<std::string> titres;
        for (QAction* a : menu->actions()) {
            titres.push_back(a->isSeparator() ? "-" : a->text().toStdString());
            EXPECT_TRUE(a->isEnabled());
        }
        EXPECT_EQ(titres, c.titres);
        // The same two flags give the entries as data. Entry i describes action i of the menu,
        // which is what lets the loop find the shortcut expected for each action.
        const auto entrees = entreesMenuPlus(c.miseAJour, c.aide);
        ASSERT_EQ(entrees.size(), c.titres.size());
        for (std::size_t i = 0; i < entrees.size(); ++i) {
            QAction* a = menu->actions()[int(i)];
            // On macOS Qt maps CTRL to the Command key, so these are Command-comma and, below,
            // Command-Q.
            if (entrees[i].genre == G::reglages) EXPECT_EQ(a->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
            else if (entrees[i].genre == G::quitter) EXPECT_EQ(a->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
            else EXPECT_TRUE(a->shortcut().isEmpty());
            // trigger() runs the callback without opening the menu. Separators have none and are
            // skipped.
            if (!a->isSeparator()) a->trigger();
        }
        EXPECT_EQ(reglages, 1);
        // An entry that is absent must leave its counter at 0, and one that is present must have
        // called its own callback once, not a neighbour's.
        EXPECT_EQ(aide, c.aide ? 1 : 0);
        EXPECT_EQ(miseAJour, c.miseAJour ? 1 : 0);
        EXPECT_EQ(quitter, 1);
    }
}

TEST(Libelle, MarkupAndAmpersandsAreShownAsTheyAre) {
    for (const QString& texte : {QStringLiteral("<b>x</b>"), QStringLiteral("Tom & Jerry && co")}) {
        Libelle l(texte, QFont(QStringLiteral("DejaVu Sans"), 13), couleurTexte, Libelle::Lignes::une);
        l.resize(300, 20);
        // In the light appearance couleurTexte is opaque black, which is why the reference below
        // is drawn with a black pen.
        essai::appliquerApparence(l, Apparence::claire);
        const QImage dessine = essai::dessinerSur(l, Qt::white);
        // Same size and format as the drawn label, so that comparing the two images comes down to
        // their pixels.
        QImage attendu(dessine.size(), dessine.format());
        attendu.fill(Qt::white);
        {
            // The block ends the painter before the image is compared.
            QPainter p(&attendu);
            p.setFont(l.police());
            p.setPen(Qt::black);
            // Without the mnemonic flag drawText leaves ampersands alone, so "Tom & Jerry && co"
            // keeps all three. A label that read them as mnemonics, or the tags as markup, would
            // differ from this image.
            p.drawText(QRect(0, 0, 300, 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, texte);
        }
        EXPECT_EQ(dessine, attendu) << texte.toStdString();
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&l)->text(QAccessible::Name), texte);
    }
}

TEST(LigneAppareil, LongNameStaysOnOneLineAndTheRow52High) {
    // 200 wide letters cannot fit in a row of 312, so the title has to be shortened whatever the
    // room left by the symbol.
    LigneAppareil l("iphone", std::string(200, 'M'), std::string("status"));
    l.resize(312, 52);
    essai::dessiner(l);
    EXPECT_EQ(l.height(), 52);
    // U+2026 is the ellipsis. It must end the displayed text, while the accessible name checked
    // below keeps all 200 letters and the status.
    EXPECT_TRUE(l.titre()->texteAffiche().endsWith(QChar(0x2026)))
        << l.titre()->width() << " " << l.titre()->texteAffiche().toStdString();
    EXPECT_LT(l.titre()->texteAffiche().size(), 200);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(l.textes())->text(QAccessible::Name),
              QString::fromStdString(std::string(200, 'M') + ", status"));
    // Without a subtitle no label is made for it, hence the null pointer below, yet the row keeps
    // its height of 52.
    LigneAppareil seul("ipad.landscape", "Titre", std::nullopt);
    seul.resize(312, 52);
    essai::dessiner(seul);
    EXPECT_EQ(seul.height(), 52);
    EXPECT_EQ(seul.sousTitre(), nullptr);
}

} // namespace
