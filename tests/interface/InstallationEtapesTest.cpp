// What the installation window shows at each step, and what its buttons call.
#include "Kestrion/interface/VueInstallation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrion {
namespace {

using Cas = EtapeInstallation::Cas;
using Icone = ContenuInstallation::Icone;

// Builds views whose callbacks write their names to one list, so a test can check which ran and in
// what order. The callbacks point back at the rig, so a view must not outlive it.
struct Rig {
    std::shared_ptr<ReglagesPresentation> reglages = std::make_shared<ReglagesPresentation>();
    std::vector<std::string> appels;

    VueInstallation vue(EtapeInstallation etape, bool pencil = true, bool ouvrir = true) {
        VueInstallation v;
        v.etape = etape;
        v.pencil = pencil;
        v.ouvrirAuDemarrage = ouvrir;
        v.reglages = reglages;
        // Makes a callback that keeps its own copy of the name, since it runs long after this call
        // has returned.
        auto note = [this](std::string s) { return [this, s] { appels.push_back(s); }; };
        v.actions.autorisationEcranDemandee = note("autorisationEcranDemandee");
        v.actions.quitterEtRouvrir = note("quitterEtRouvrir");
        v.actions.plusTard = note("plusTard");
        v.actions.installationTerminee = note("installationTerminee");
        // No row of the table expects this entry, so a button that wrongly reported a closing
        // would show up as an extra call.
        v.actions.installationFermee = [this](const EtapeInstallation&) { appels.push_back("installationFermee"); };
        v.fermer = note("fermer");
        // Replaces the opening of a settings pane with a record of its address, so the test opens
        // nothing on the desktop and can compare the exact pane.
        v.ouvrirVolet = [this](std::string_view url) { appels.push_back("volet " + std::string(url)); };
        return v;
    }
};

// These carry the "volet " prefix the rig adds, so they can be compared directly with its list.
const std::string ecran = "volet x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
const std::string acces = "volet x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

TEST(EtapesInstallation, EveryStepWithPencilAndLink) {
    // One row is one step with its expected content. Rows are filled by position, so a new field
    // must be added at the same place in all of them.
    struct Ligne {
        const char* nom;
        EtapeInstallation etape;
        bool pencil;
        Icone icone;
        bool ligneEcranAllume;
        std::string titre, explication;
        // Empty braces in a row mean no such line at all, which differs from a line with empty
        // text.
        std::optional<std::string> suite;
        bool caseOuvrir;
        std::string principal;
        bool parDefaut, plusTard;
        // Order counts: at the ready step the window closes before the action is reported, hence
        // "fermer" and then "installationTerminee".
        std::vector<std::string> appelsPrincipal;
    };
    // The two touch rows differ by the pencil alone, which changes the title and "draw" into
    // "scroll". The two ready rows change the link, which decides whether the cable is mentioned.
    const std::vector<Ligne> table{
        {"screen recording",
         EtapeInstallation::autoriserEcran(),
         true,
         Icone::application,
         false,
         "Let your iPad show this Mac",
         "macOS needs your OK to share this Mac\u2019s screen with your iPad.",
         {},
         false,
         "Open System Settings",
         false,
         false,
         {"autorisationEcranDemandee", ecran}},
        {"reopen",
         EtapeInstallation::relancer(),
         true,
         Icone::application,
         true,
         "Reopen Kestrion",
         "macOS applies the change after Kestrion reopens.",
         {},
         false,
         "Quit and reopen",
         false,
         false,
         {"quitterEtRouvrir"}},
        {"touch, pencil",
         EtapeInstallation::toucher(),
         true,
         Icone::application,
         false,
         "Use touch and Apple Pencil",
         "To click and draw from your iPad, macOS needs your OK to let Kestrion move the pointer.",
         {},
         false,
         "Open System Settings",
         false,
         true,
         {acces}},
        {"touch, no pencil",
         EtapeInstallation::toucher(),
         false,
         Icone::application,
         false,
         "Use touch on your iPad",
         "To click and scroll from your iPad, macOS needs your OK to let Kestrion move the pointer.",
         {},
         false,
         "Open System Settings",
         false,
         true,
         {acces}},
        {"recording withdrawn",
         EtapeInstallation::ecranRetire(),
         true,
         Icone::avertissement,
         false,
         "Screen recording is off",
         "Your iPad can\u2019t show this Mac until you turn it back on.",
         {},
         false,
         "Open System Settings",
         false,
         false,
         {ecran}},
        {"ready, cable",
         EtapeInstallation::pret(EtapeInstallation::LienPrevu::cable),
         true,
         Icone::coche,
         false,
         "Plug in your iPad",
         "Open Kestrion on your iPad, then connect the cable.",
         "You\u2019ll find Kestrion in the menu bar",
         true,
         "Done",
         true,
         false,
         {"fermer", "installationTerminee"}},
        {"ready, Wi-Fi, no pencil",
         EtapeInstallation::pret(EtapeInstallation::LienPrevu::wifi),
         false,
         Icone::coche,
         false,
         "Plug in your iPad",
         "Open Kestrion on your iPad.",
         "You\u2019ll find Kestrion in the menu bar",
         true,
         "Done",
         true,
         false,
         {"fermer", "installationTerminee"}},
    };
    for (const auto& l : table) {
        Rig rig;
        const auto v = rig.vue(l.etape, l.pencil);
        const auto c = v.contenu();
        EXPECT_EQ(c.icone, l.icone) << l.nom;
        EXPECT_EQ(c.ligneEcranAllume, l.ligneEcranAllume) << l.nom;
        EXPECT_EQ(c.titre, l.titre) << l.nom;
        EXPECT_EQ(c.explication, l.explication) << l.nom;
        EXPECT_EQ(c.suitePret, l.suite) << l.nom;
        EXPECT_EQ(c.caseOuvrirAuDemarrage, l.caseOuvrir) << l.nom;
        EXPECT_EQ(c.boutonPrincipal, l.principal) << l.nom;
        EXPECT_EQ(c.principalParDefaut, l.parDefaut) << l.nom;
        EXPECT_EQ(c.plusTard, l.plusTard) << l.nom;
        v.principal();
        EXPECT_EQ(rig.appels, l.appelsPrincipal) << l.nom;
        // Emptied so that the calls of the second button are not mixed with those of the main one.
        rig.appels.clear();
        v.plusTard();
        // The method is called even at steps that offer no such button; there it must do nothing.
        // At the touch step it closes the window first and then reports.
        const std::vector<std::string> attendus = l.plusTard ? std::vector<std::string>{"fermer", "plusTard"}
                                                             : std::vector<std::string>{};
        EXPECT_EQ(rig.appels, attendus) << l.nom;
    }
}

TEST(EtapesInstallation, OpenAtLoginCheckboxOnlyAtReadyWithItsSwitch) {
    Rig rig;
    const auto pret = EtapeInstallation::pret(EtapeInstallation::LienPrevu::cable);
    // The third argument turns the switch off: being at the ready step is not enough for the box
    // to appear.
    EXPECT_FALSE(rig.vue(pret, true, false).contenu().caseOuvrirAuDemarrage);
    EXPECT_FALSE(rig.vue(EtapeInstallation::toucher()).contenu().caseOuvrirAuDemarrage);
    // The view shares the rig's settings object, so a change made through one is seen through the
    // other.
    const auto v = rig.vue(pret);
    EXPECT_TRUE(v.contenu().caseCochee);
    v.cocherOuvrirAuDemarrage(false);
    EXPECT_FALSE(rig.reglages->ouvrirAuDemarrage());
    // The same view gives the new state, so the content is worked out from the settings at the
    // time of the call and not kept from when the view was built.
    EXPECT_FALSE(v.contenu().caseCochee);
    // Elsewhere, and with the switch off, the box writes nothing.
    rig.vue(EtapeInstallation::toucher()).cocherOuvrirAuDemarrage(true);
    // The setting is false by now, so trying to write true would be noticed if either of these two
    // calls went through.
    rig.vue(pret, true, false).cocherOuvrirAuDemarrage(true);
    EXPECT_FALSE(rig.reglages->ouvrirAuDemarrage());
    // Ticking the box goes to the settings and calls none of the window's actions.
    EXPECT_TRUE(rig.appels.empty());
}

} // namespace
} // namespace kestrion
