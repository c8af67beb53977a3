// What the settings window lists and what each page shows, from the models.
#include "Kestrion/interface/PageAPropos.h"
#include "Kestrion/interface/PageAffichage.h"
#include "Kestrion/interface/PageCommeEcran.h"
#include "Kestrion/interface/PageConnexion.h"
#include "Kestrion/interface/PageGeneral.h"
#include "Kestrion/interface/PageReglages.h"
#include "Kestrion/interface/PageSansEcran.h"
#include "Kestrion/interface/PageSon.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <vector>

namespace kestrion {
namespace {

using P = PageReglages;
using Textes = std::vector<std::string>;

// Builds a set of feature switches from a default one by turning on the named members. Taking
// pointers to members lets each table row name just the switches it is about; an empty list gives
// the defaults.
Fonctions avec(std::initializer_list<bool Fonctions::*> allumees) {
    Fonctions f;
    for (auto champ : allumees) f.*champ = true;
    return f;
}

// General and About are in every row. Display appears for the image priority or a known device,
// the connection page for either connection switch or an allowed screen, and the display-use page
// for either of its two switches. The remaining pages follow one switch each. The order stays that
// of the sidebar, whatever made a page visible.
TEST(PagesVisibles, FeatureSwitchesAndListsDecideThePages) {
    struct Cas {
        const char* nom;
        Fonctions fonctions;
        bool connus;
        bool jumeles;
        std::vector<P> attendu;
    };
    const std::vector<Cas> table{
        {"this program, no screen on Wi-Fi", Fonctions::deCeProgramme(), false, false, {P::general, P::aPropos}},
        {"this program, a screen on Wi-Fi",
         Fonctions::deCeProgramme(),
         false,
         true,
         {P::general, P::connexion, P::aPropos}},
        {"nothing on", Fonctions{}, false, false, {P::general, P::aPropos}},
        {"image priority", avec({&Fonctions::prioriteImage}), false, false, {P::general, P::display, P::aPropos}},
        {"a known device", Fonctions{}, true, false, {P::general, P::display, P::aPropos}},
        {"plug-in switch",
         avec({&Fonctions::connecterAuBranchement}),
         false,
         false,
         {P::general, P::connexion, P::aPropos}},
        {"wifi switch", avec({&Fonctions::wifi}), false, false, {P::general, P::connexion, P::aPropos}},
        {"sound", avec({&Fonctions::macSound}), false, false, {P::general, P::son, P::aPropos}},
        {"headless", avec({&Fonctions::headlessMac}), false, false, {P::general, P::sansEcran, P::aPropos}},
        {"as a display", avec({&Fonctions::macAsDisplay}), false, false, {P::general, P::commeEcran, P::aPropos}},
        {"shared input only", avec({&Fonctions::sharedInput}), false, false, {P::general, P::commeEcran, P::aPropos}},
        {"report and pencil alone add none",
         avec({&Fonctions::rapport, &Fonctions::pencil, &Fonctions::aide}),
         false,
         false,
         {P::general, P::aPropos}},
        {"everything",
         avec({&Fonctions::prioriteImage, &Fonctions::wifi, &Fonctions::macSound, &Fonctions::headlessMac,
               &Fonctions::sharedInput}),
         true,
         true,
         {P::general, P::display, P::connexion, P::son, P::sansEcran, P::commeEcran, P::aPropos}},
    };
    for (const auto& cas : table) EXPECT_EQ(visibles(cas.fonctions, cas.connus, cas.jumeles), cas.attendu) << cas.nom;
}

TEST(PagesVisibles, TitlesAndSymbolsInSidebarOrder) {
    Textes titres, symboles;
    // Walks the full list of pages, not a visible subset, so a page added or moved there must be
    // matched in both expected lists.
    for (P page : toutesLesPages) {
        titres.emplace_back(titre(page));
        symboles.emplace_back(symbole(page));
    }
    EXPECT_EQ(titres, (Textes{"General", "Display", "Connection and devices", "Sound", "Mac without a display",
                              "Use as a display", "About"}));
    EXPECT_EQ(symboles, (Textes{"gearshape", "display", "cable.connector", "speaker.wave.2", "desktopcomputer",
                                "rectangle.on.rectangle", "info.circle"}));
}

// The result depends only on the visible list and the stored selection. The selection itself is
// not corrected when its page disappears, so the same call gives the page back, highlighted, once
// the list contains it again.
TEST(PageCouranteTest, StaleSelectionShowsGeneralWithoutHighlightAndComesBack) {
    const auto sans = visibles(Fonctions::deCeProgramme(), false, false);
    const auto avecEcran = visibles(Fonctions::deCeProgramme(), false, true);
    EXPECT_EQ(pageCourante(avecEcran, P::connexion).page, P::connexion);
    EXPECT_TRUE(pageCourante(avecEcran, P::connexion).surlignee);
    // The last allowed screen forgotten while its page is shown.
    EXPECT_EQ(pageCourante(sans, P::connexion).page, P::general);
    EXPECT_FALSE(pageCourante(sans, P::connexion).surlignee);
    // Opening on a page that is not listed, and no selection at all.
    EXPECT_FALSE(pageCourante(sans, P::son).surlignee);
    // With no selection the result matches that of a stale one: General, without a highlight. A
    // highlight therefore means that the selected page is really the one shown.
    EXPECT_EQ(pageCourante(sans, std::nullopt).page, P::general);
    EXPECT_FALSE(pageCourante(sans, std::nullopt).surlignee);
}

// The shape of a group: "L:<title>" per row, "-" per separator.
std::vector<std::string> lignes(const ContenuPage::Groupe& g) {
    std::vector<std::string> s;
    for (const auto& e : g.elements) {
        if (std::holds_alternative<ContenuPage::Filet>(e)) s.push_back("-");
        else s.push_back(std::get<ContenuPage::Ligne>(e).titre);
    }
    return s;
}

// Returns a reference into the given group, so the content that owns the group must be kept in a
// variable as long as the row is used. The first row with the title wins, and a missing row
// throws, which fails the test with the title in the message.
const ContenuPage::Ligne& ligne(const ContenuPage::Groupe& g, const std::string& titre) {
    for (const auto& e : g.elements)
        if (const auto* l = std::get_if<ContenuPage::Ligne>(&e); l && l->titre == titre) return *l;
    throw std::runtime_error("no row " + titre);
}

TEST(PageGeneralTest, OpenAtLoginRowFollowsItsSwitchWithoutLeadingSeparator) {
    auto r = std::make_shared<ReglagesPresentation>();
    const auto avecOuverture = PageGeneral{r, Fonctions::deCeProgramme(), {}}.contenu();
    EXPECT_EQ(avecOuverture.textes(), (Textes{"Open at login", "Update automatically", "Check for updates"}));
    // The separator belongs between two rows. When the login row is absent, its separator goes
    // too, so the group never opens with a line.
    EXPECT_EQ(lignes(std::get<ContenuPage::Groupe>(avecOuverture.blocs[0])),
              (Textes{"Open at login", "-", "Update automatically"}));
    const auto sans = PageGeneral{r, Fonctions{}, {}}.contenu();
    EXPECT_EQ(lignes(std::get<ContenuPage::Groupe>(sans.blocs[0])), (Textes{"Update automatically"}));
}

TEST(PageGeneralTest, SwitchesWriteTheSettingsAndTheButtonChecksForUpdates) {
    auto r = std::make_shared<ReglagesPresentation>();
    int verifications = 0;
    ActionsMac actions;
    actions.verifierMisesAJour = [&] { ++verifications; };
    // The content is a snapshot with callbacks: writing through a control changes the settings but
    // not the values already held in page. That is why the content is built again further down to
    // see the new state.
    const auto page = PageGeneral{r, Fonctions::deCeProgramme(), actions}.contenu();
    const auto& groupe = std::get<ContenuPage::Groupe>(page.blocs[0]);
    const auto& ouvrir = std::get<ContenuPage::Interrupteur>(ligne(groupe, "Open at login").accessoire);
    const auto& maj = std::get<ContenuPage::Interrupteur>(ligne(groupe, "Update automatically").accessoire);
    EXPECT_TRUE(ouvrir.allume);
    ouvrir.ecrire(false);
    EXPECT_FALSE(r->ouvrirAuDemarrage());
    maj.ecrire(false);
    EXPECT_FALSE(r->miseAJourAuto());
    // This setting starts out true and has no row on this page, so it would reveal a switch bound
    // to the wrong field.
    EXPECT_TRUE(r->connecterAuBranchement()); // nothing else written
    std::get<ContenuPage::BoutonADroite>(page.blocs[1]).bouton.action();
    EXPECT_EQ(verifications, 1);
    // The model's values come back into the controls.
    const auto apres = PageGeneral{r, Fonctions::deCeProgramme(), actions}.contenu();
    EXPECT_FALSE(std::get<ContenuPage::Interrupteur>(
                     ligne(std::get<ContenuPage::Groupe>(apres.blocs[0]), "Open at login").accessoire)
                     .allume);
    EXPECT_EQ(apres.forme(), page.forme()); // a value change keeps the shape: updated in place
}

// No screen is allowed here, so the switch group is the only block that can appear. With neither
// switch on, the page has no block at all, not an empty group.
TEST(PageConnexionTest, SwitchRowsAndSeparatorsFollowTheFeatureSwitches) {
    auto r = std::make_shared<ReglagesPresentation>();
    struct Cas {
        Fonctions f;
        std::vector<std::string> attendu; // empty: no switch group at all
    };
    const std::vector<Cas> table{
        {Fonctions{}, {}},
        {avec({&Fonctions::wifi}), {"Find devices on Wi-Fi"}},
        {avec({&Fonctions::connecterAuBranchement}), {"Connect when plugged in"}},
        {avec({&Fonctions::connecterAuBranchement, &Fonctions::wifi}),
         {"Connect when plugged in", "-", "Find devices on Wi-Fi"}},
    };
    for (const auto& cas : table) {
        const auto page = PageConnexion{r, cas.f, {}, {}}.contenu();
        if (cas.attendu.empty()) {
            EXPECT_TRUE(page.blocs.empty());
            continue;
        }
        // An assertion, not an expectation, because the next line reads the first block and would
        // go out of bounds on an empty page.
        ASSERT_EQ(page.blocs.size(), 1u);
        EXPECT_EQ(lignes(std::get<ContenuPage::Groupe>(page.blocs[0])), cas.attendu);
    }
}

TEST(PageConnexionTest, AllowedScreensWithSeparatorsBetweenAndSubtitleWhenKnown) {
    auto r = std::make_shared<ReglagesPresentation>();
    r->setJumelesWiFi(
        {{"a", "Atelier", std::string("Yesterday")}, {"b", "Salon?", std::nullopt}, {"c", "<b>C</b>", {}}});
    // This program's feature switches add no switch row to this page, so the allowed screens are
    // the first and only block.
    const auto page = PageConnexion{r, Fonctions::deCeProgramme(), {}, {}}.contenu();
    ASSERT_EQ(page.blocs.size(), 1u);
    const auto& section = std::get<ContenuPage::Section>(page.blocs[0]);
    EXPECT_EQ(section.titre, "Allowed on Wi-Fi");
    EXPECT_EQ(lignes(section.groupe), (Textes{"Atelier", "-", "Salon?", "-", "<b>C</b>"}));
    EXPECT_EQ(ligne(section.groupe, "Atelier").sousTitre, std::optional<std::string>("Yesterday"));
    EXPECT_FALSE(ligne(section.groupe, "Salon?").sousTitre);
    // The texts come in reading order: section title, then for each screen its name, its subtitle
    // if known, and its button. Separators add nothing, and a screen without a subtitle leaves no
    // empty entry.
    EXPECT_EQ(page.textes(),
              (Textes{"Allowed on Wi-Fi", "Atelier", "Yesterday", "Forget", "Salon?", "Forget", "<b>C</b>", "Forget"}));
}

TEST(PageConnexionTest, ForgetAsksFirstAndForgetsOnlyOnConfirmation) {
    auto r = std::make_shared<ReglagesPresentation>();
    r->setJumelesWiFi({{"id-1", "Atelier", {}}, {"id-2", "Salon", {}}});
    std::vector<AppareilPresente> oublies;
    ActionsMac actions;
    actions.oublier = [&](const AppareilPresente& a) { oublies.push_back(a); };
    std::vector<AppareilPresente> demandes;
    bool confirme = false;
    PageConnexion page{r, Fonctions::deCeProgramme(), actions, {}};
    // Replaces the alert with a stub that records the question and calls the continuation only
    // when confirme is true. It is set before contenu() builds the button actions.
    page.confirmer = [&](const AppareilPresente& a, std::function<void(const AppareilPresente&)> alors) {
        demandes.push_back(a);
        if (confirme) alors(a);
    };
    const auto contenu = page.contenu();
    const auto& groupe = std::get<ContenuPage::Section>(contenu.blocs[0]).groupe;
    const auto& forget = std::get<ContenuPage::Bouton>(ligne(groupe, "Salon").accessoire);
    forget.action(); // cancelled
    EXPECT_TRUE(oublies.empty());
    confirme = true;
    // The same action asks again each time: two presses give two questions but a single forgotten
    // screen, since the first was declined. The confirmation variable is captured by reference, so
    // changing it affects this second press.
    forget.action();
    ASSERT_EQ(oublies.size(), 1u);
    EXPECT_EQ(oublies[0], (AppareilPresente{"id-2", "Salon", TypeAppareil::ipad}));
    ASSERT_EQ(demandes.size(), 2u);
    EXPECT_EQ(demandes[0], oublies[0]);
}

TEST(PageAffichageTest, PriorityAndDefaultSizePerKnownDevice) {
    auto r = std::make_shared<ReglagesPresentation>();
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
    // the comma between r and Fonctions{} would otherwise split the macro's argument in two.
    EXPECT_TRUE((PageAffichage{r, Fonctions{}}.contenu().blocs.empty()));
    r->setAppareilsConnus({{{"a", "Atelier", TypeAppareil::ipad}, "", TailleAffichage::standard},
                           {{"b", "Bureau", TypeAppareil::iphone}, "", TailleAffichage::larger}});
    const auto page = PageAffichage{r, avec({&Fonctions::prioriteImage})}.contenu();
    ASSERT_EQ(page.blocs.size(), 2u);
    const auto& prefer = std::get<ContenuPage::Segment>(
        ligne(std::get<ContenuPage::Groupe>(page.blocs[0]), "Prefer").accessoire);
    EXPECT_EQ(prefer.libelles, (Textes{"Smoother motion", "Sharper text"}));
    EXPECT_EQ(prefer.choisi, std::optional<std::size_t>(0));
    EXPECT_EQ(prefer.largeur, 267);
    // Index 0 is the smoother motion shown as the initial choice, so picking 1 must change the
    // model to sharper text.
    prefer.choisir(1);
    EXPECT_EQ(r->priorite(), ReglagesPresentation::Priorite::nettete);

    const auto& section = std::get<ContenuPage::Section>(page.blocs[1]);
    EXPECT_EQ(section.titre, "Default size");
    EXPECT_EQ(lignes(section.groupe), (Textes{"Atelier", "-", "Bureau"}));
    const auto& menu = std::get<ContenuPage::Menu>(ligne(section.groupe, "Bureau").accessoire);
    EXPECT_EQ(menu.titre, "Bureau");
    EXPECT_EQ(menu.libelles, (Textes{"More space", "Default", "Larger"}));
    // Menu positions follow the label order: moreSpace is 0, standard is 1 under the label
    // "Default", and larger is 2. Bureau was stored as larger, hence 2 here, and choosing 0 stores
    // moreSpace.
    EXPECT_EQ(menu.choisi, std::optional<std::size_t>(2));
    menu.choisir(0);
    // The menu writes to its own device. Atelier, first in the list, keeps its size, which would
    // fail if the menu wrote to a fixed entry or to all of them.
    EXPECT_EQ(r->appareilsConnus()[1].tailleParDefaut, TailleAffichage::moreSpace);
    EXPECT_EQ(r->appareilsConnus()[0].tailleParDefaut, TailleAffichage::standard); // only that device
}

TEST(PageSonEtSansEcranTest, DeviceMenusListKnownDevicesOnly) {
    auto r = std::make_shared<ReglagesPresentation>();
    const auto vide = PageSon{r}.contenu();
    EXPECT_EQ(vide.disposition, ContenuPage::Disposition::groupeSeul);
    const auto& g = std::get<ContenuPage::Groupe>(vide.blocs[0]);
    EXPECT_EQ(lignes(g), (Textes{"Play Mac sound on the iPad", "-", "Send sound to"}));
    // Without a known device the row stays and its menu is empty, so the group keeps its rows and
    // separator whatever the device list holds.
    EXPECT_TRUE(std::get<ContenuPage::Menu>(ligne(g, "Send sound to").accessoire).libelles.empty());

    r->setAppareilsConnus({{{"a", "Atelier", TypeAppareil::ipad}, "", TailleAffichage::standard},
                           {{"b", "Bureau", TypeAppareil::ipad}, "", TailleAffichage::standard}});
    // The model stores the main screen by identifier, while the menu works with positions: "b" is
    // the second known device, so the menu shows 1, and choosing 0 writes "a" back.
    r->setEcranPrincipal(std::string("b"));
    const auto sansEcran = PageSansEcran{r}.contenu();
    // The labels of a menu count among the page's texts, which is why the two device names follow
    // "Main screen".
    EXPECT_EQ(sansEcran.textes(), (Textes{"Use your iPad as this Mac\u2019s only screen, even before you log in.",
                                          "Start before login", "You\u2019ll enter your Mac password once.",
                                          "Keep this Mac awake", "Main screen", "Atelier", "Bureau"}));
    const auto& menu = std::get<ContenuPage::Menu>(
        ligne(std::get<ContenuPage::Groupe>(sansEcran.blocs[1]), "Main screen").accessoire);
    EXPECT_EQ(menu.choisi, std::optional<std::size_t>(1));
    menu.choisir(0);
    EXPECT_EQ(r->ecranPrincipal(), std::optional<std::string>("a"));
    EXPECT_FALSE(r->envoyerSonVers()); // the other menu is untouched
}

TEST(PageCommeEcranTest, RowsAndArrangeButtonFollowTheirSwitches) {
    auto r = std::make_shared<ReglagesPresentation>();
    int disposer = 0;
    const auto rien = PageCommeEcran{r, Fonctions{}, [&] { ++disposer; }}.contenu();
    // With both switches off, the group is still the second block but has no rows. The arrange
    // button is absent, which leaves two blocks; with both switches on it comes third.
    EXPECT_TRUE(lignes(std::get<ContenuPage::Groupe>(rien.blocs[1])).empty());
    EXPECT_EQ(rien.blocs.size(), 2u);
    const auto tout =
        PageCommeEcran{r, avec({&Fonctions::macAsDisplay, &Fonctions::sharedInput}), [&] { ++disposer; }}.contenu();
    // As on the other pages, the separator appears only because both rows are present.
    EXPECT_EQ(lignes(std::get<ContenuPage::Groupe>(tout.blocs[1])),
              (Textes{"Let other Macs use this screen", "-", "Share keyboard and mouse"}));
    const auto& arranger = std::get<ContenuPage::BoutonADroite>(tout.blocs[2]).bouton;
    EXPECT_EQ(arranger.libelle, "Arrange\u2026");
    arranger.action();
    EXPECT_EQ(disposer, 1);
}

TEST(PageAProposTest, DiagnosticsRowShortFormAndReportButton) {
    auto r = std::make_shared<ReglagesPresentation>();
    r->setVersion("1.2 (34)");
    // With no identifier set and reports turned off, only the version remains: no diagnostics row
    // with an empty value is shown.
    EXPECT_EQ((PageAPropos{r, false, {}, {}}.contenu().textes()), (Textes{"Version 1.2 (34)"}));
    struct Cas {
        std::string amplitude, court;
    };
    for (const Cas& cas : std::vector<Cas>{{"abcdefghijk", "abcdefgh\u2026"},
                                           {"abc", "abc\u2026"},
                                           {"", "\u2026"},
                                           {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301",
                                            "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301\u2026"}})
        EXPECT_EQ(identifiantCourt({cas.amplitude, std::nullopt}), cas.court) << cas.amplitude;

    r->setIdentifiantDiagnostic(IdentifiantDiagnostic{"abcdefghijk", std::string("F-1")});
    std::vector<IdentifiantDiagnostic> copies;
    int rapports = 0;
    ActionsMac actions;
    actions.envoyerRapport = [&] { ++rapports; };
    const auto page =
        PageAPropos{r, true, actions, [&](const IdentifiantDiagnostic& i) { copies.push_back(i); }}.contenu();
    EXPECT_EQ(page.textes(), (Textes{"Version 1.2 (34)", "Diagnostics ID", "abcdefgh\u2026", "Send a report",
                                     "Sends a short log to help fix a problem."}));
    // The row shows the short form, but copying hands over the full identifier. Its text has one
    // line per part, and the F line is there because that optional part was set.
    std::get<ContenuPage::Diagnostic>(page.blocs[2]).copier();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].texte(), "Kestrion diagnostics ID\nA: abcdefghijk\nF: F-1");
    std::get<ContenuPage::BoutonSeul>(page.blocs[3]).bouton.action();
    EXPECT_EQ(rapports, 1);

    // The copied state is a flag in the settings, so any page built while it is set shows "Copied"
    // in place of the short form.
    r->setIdentifiantCopie(true);
    const auto copie = PageAPropos{r, true, actions, {}}.contenu();
    EXPECT_EQ(std::get<ContenuPage::Diagnostic>(copie.blocs[2]).valeur, "Copied");
    // The shape stays equal although the value changed and this page was built without a copy
    // callback, so the row can be updated without a rebuild.
    EXPECT_EQ(copie.forme(), page.forme());
}

} // namespace
} // namespace kestrion
