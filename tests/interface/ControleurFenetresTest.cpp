// The window controllers' decisions, over a fake window factory: create,
// refresh in place, bring to the front, close without a report.
#include "Kestrion/interface/ControleurInstallation.h"
#include "Kestrion/interface/ControleurPro.h"
#include "Kestrion/interface/ControleurReglages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrion {
namespace {

using Journal = std::vector<std::string>;

// A window that writes what it is asked into a shared journal; `fermerParLaPersonne`
// plays the window manager's close button.
template <class Vue> struct FausseFenetre final : FenetreControlee<Vue> {
    FausseFenetre(std::shared_ptr<Journal> j, int n, std::function<std::string(const Vue&)> decrire)
        : journal(std::move(j)), numero(n), decrire(std::move(decrire)) {}
    // The journal is shared by pointer, so this last entry can still be read once the window is
    // gone. It is separate from "fermée", which tells a close asked by the program from a plain
    // release.
    ~FausseFenetre() override { note("détruite"); }
    void remplacer(const Vue& vue) override {
        derniere = vue;
        note("remplacée " + decrire(vue));
    }
    void mettreDevant() override { note("devant"); }
    void changerSurFermeture(std::function<void()> f) override { surFermeture = std::move(f); }
    // Runs the closing callback just as the person's closing does, so a controller that failed to
    // tell the two apart would show up as an unwanted report. The callback is copied first because
    // it may destroy this window, and the member with it, while it runs.
    void fermer() override {
        note("fermée");
        if (auto f = surFermeture) f();
    }
    // Writes no "fermée" entry: after this path the journal holds just "#1 détruite".
    void fermerParLaPersonne() {
        if (auto f = surFermeture) f();
    }
    void note(const std::string& s) { journal->push_back("#" + std::to_string(numero) + " " + s); }

    std::shared_ptr<Journal> journal;
    int numero;
    std::function<std::string(const Vue&)> decrire;
    std::function<void()> surFermeture;
    // Keeps the last view received, so a test can call the view's own callbacks as a button would.
    std::optional<Vue> derniere;
};

template <class Vue> struct Fabrique {
    explicit Fabrique(std::function<std::string(const Vue&)> d) : decrire(std::move(d)) {}
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::function<std::string(const Vue&)> decrire;
    // Entries stay after their window is destroyed, so size() + 1 numbers the next window: after
    // one closing, the second is "#2". Use back() only while the controller still holds that
    // window.
    std::vector<FausseFenetre<Vue>*> fenetres; // the latest is alive while the controller holds it

    // The returned function captures this object's address, so a rig must declare its Fabrique
    // before the controller and must not move it.
    FabriqueFenetre<Vue> fabrique() {
        return [this](const Vue& vue) -> std::unique_ptr<FenetreControlee<Vue>> {
            auto f = std::make_unique<FausseFenetre<Vue>>(journal, static_cast<int>(fenetres.size()) + 1, decrire);
            // The first view is stored directly, not through remplacer(), so a creation is
            // journalled as "créée" without a "remplacée" beside it.
            f->derniere = vue;
            f->note("créée " + decrire(vue));
            fenetres.push_back(f.get());
            return f;
        };
    }
    // Empties the journal as it returns it, so each expectation covers just what happened since
    // the previous call. Windows share the same vector and go on writing to it.
    Journal prendre() { return std::exchange(*journal, {}); }
};

struct RigInstallation {
    std::shared_ptr<PresentationMac> presentation = std::make_shared<PresentationMac>();
    // The expected link is added for the ready step alone, giving "G5/cable" or "G5/wifi". Without
    // it a change of link inside the same step could not be seen in the journal.
    Fabrique<VueInstallation> fabrique{[](const VueInstallation& v) {
        std::string s(code(v.etape.cas));
        if (v.etape.est(EtapeInstallation::Cas::pret))
            s += v.etape.lien == EtapeInstallation::LienPrevu::cable ? "/cable" : "/wifi";
        return s;
    }};
    // Held by pointer so that a test can destroy the controller while the model and the copied
    // views live on.
    std::unique_ptr<ControleurInstallation> controleur;
    Journal rapports;

    RigInstallation() {
        controleur = std::make_unique<ControleurInstallation>(presentation, fabrique.fabrique());
        ActionsMac a;
        a.plusTard = [this] { rapports.push_back("plusTard"); };
        a.installationTerminee = [this] { rapports.push_back("installationTerminee"); };
        a.installationFermee = [this](const EtapeInstallation& e) {
            rapports.push_back("installationFermee " + std::string(code(e.cas)));
        };
        // Set after the controller is built, so the tests also rely on the controller not freezing
        // the actions it found at construction.
        presentation->setActions(a);
    }
    // What the interface object's observation loop does after a change.
    void suivre() { controleur->montrer(presentation->etapeAffichee()); }
    // Writes the model, then applies it at once; std::nullopt stands for no step at all.
    void etape(std::optional<EtapeInstallation> e) {
        presentation->setEtapeInstallation(e);
        suivre();
    }
};

TEST(ControleurInstallationTest, SameKindRefreshesInPlaceWithoutFocusAnotherComesToTheFront) {
    RigInstallation rig;
    rig.etape(EtapeInstallation::autoriserEcran());
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#1 créée G2", "#1 devant"}));
    rig.etape(EtapeInstallation::autoriserEcran()); // the step written again
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#1 remplacée G2"}));
    rig.etape(EtapeInstallation::toucher());
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#1 remplacée G4", "#1 devant"}));
    rig.etape(EtapeInstallation::pret(EtapeInstallation::LienPrevu::cable));
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#1 remplacée G5/cable", "#1 devant"}));
    rig.etape(EtapeInstallation::pret(EtapeInstallation::LienPrevu::wifi));
    // Cable to Wi-Fi keeps the same case, so the view is replaced but no "#1 devant" follows: the
    // window must not take the focus for a mere refresh.
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#1 remplacée G5/wifi"}));
    EXPECT_TRUE(rig.rapports.empty());
}

TEST(ControleurInstallationTest, NoStepClosesWithoutAReport) {
    RigInstallation rig;
    rig.etape(EtapeInstallation::toucher());
    // Drops the creation entries, leaving the closing alone to be compared below.
    rig.fabrique.prendre();
    rig.etape(std::nullopt);
    // The fake's fermer() runs any closing callback still set, so the empty reports on the next
    // line show that a close by the program is not taken for the person's.
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#1 fermée", "#1 détruite"}));
    EXPECT_TRUE(rig.rapports.empty());
    EXPECT_FALSE(rig.controleur->etapeMontree());
    rig.etape(EtapeInstallation::toucher()); // a new window, in front again
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#2 créée G4", "#2 devant"}));
}

TEST(ControleurInstallationTest, ThePersonsClosingClearsTheStepAndReportsItOnce) {
    struct Cas {
        EtapeInstallation etape;
        std::string rapport;
    };
    // The report depends on the step: the touch step counts as "later", the ready step as
    // finished, and the other two pass their own code to installationFermee.
    for (const Cas& cas : std::vector<Cas>{
             {EtapeInstallation::autoriserEcran(), "installationFermee G2"},
             {EtapeInstallation::relancer(), "installationFermee G3"},
             {EtapeInstallation::toucher(), "plusTard"},
             {EtapeInstallation::pret(EtapeInstallation::LienPrevu::cable), "installationTerminee"},
         }) {
        // A new rig for each case, so that reports do not add up from one step to the next.
        RigInstallation rig;
        rig.etape(cas.etape);
        rig.fabrique.fenetres.back()->fermerParLaPersonne();
        // Checked before suivre(): the report and the clearing of the step happen during the
        // closing itself, without waiting for the loop.
        EXPECT_EQ(rig.rapports, (Journal{cas.rapport})) << cas.rapport;
        EXPECT_FALSE(rig.presentation->etapeInstallation()) << cas.rapport;
        EXPECT_FALSE(rig.controleur->fenetreOuverte());
        rig.suivre(); // the loop sees no step: nothing more happens
        EXPECT_EQ(rig.rapports.size(), 1u);
    }
}

TEST(ControleurInstallationTest, ClosingTheWithdrawnStepFallsBackToTheStepUnderIt) {
    RigInstallation rig;
    // The model is written directly instead of through rig.etape(), which would first show G4.
    // With both values set before the single suivre(), the first window is already G6.
    rig.presentation->setEtapeInstallation(EtapeInstallation::toucher());
    rig.presentation->setAutorisationEcranRetiree(true);
    rig.suivre();
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#1 créée G6", "#1 devant"}));
    rig.fabrique.fenetres.back()->fermerParLaPersonne();
    EXPECT_EQ(rig.rapports, (Journal{"installationFermee G6"}));
    // Closing G6 marks the failure window as closed and leaves the stored step alone, so
    // etapeAffichee() then yields the touch step, shown as G4 in a second window.
    EXPECT_TRUE(rig.presentation->fenetrePanneFermee());
    EXPECT_TRUE(rig.presentation->etapeInstallation()); // the touch step stays
    rig.fabrique.prendre();
    rig.suivre();
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#2 créée G4", "#2 devant"}));
}

TEST(ControleurInstallationTest, TheViewsDoneClearsTheStepAndTheWindowClosesWithoutASecondReport) {
    RigInstallation rig;
    rig.etape(EtapeInstallation::pret(EtapeInstallation::LienPrevu::cable));
    // A copy, so the callback being run does not depend on a window that it may cause to be
    // destroyed.
    const VueInstallation vue = *rig.fabrique.fenetres.back()->derniere;
    vue.principal(); // "Done": fermer, then installationTerminee
    EXPECT_EQ(rig.rapports, (Journal{"installationTerminee"}));
    EXPECT_FALSE(rig.presentation->etapeInstallation());
    // Emptied between the action and the loop: the window #1 entries below therefore come from
    // suivre(), which finds no step left.
    rig.fabrique.prendre();
    rig.suivre();
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#1 fermée", "#1 détruite"}));
    EXPECT_EQ(rig.rapports, (Journal{"installationTerminee"}));
}

TEST(ControleurInstallationTest, TheViewGetsTheSwitchesAndActionsOfTheModel) {
    RigInstallation rig;
    Fonctions f = Fonctions::deCeProgramme();
    // One switch is turned off before the step is shown, so the view's value can be traced to the
    // model and not to a default.
    f.pencil = false;
    rig.presentation->setFonctions(f);
    rig.etape(EtapeInstallation::toucher());
    const auto& vue = *rig.fabrique.fenetres.back()->derniere;
    EXPECT_FALSE(vue.pencil);
    EXPECT_TRUE(vue.ouvrirAuDemarrage);
    EXPECT_EQ(vue.reglages, rig.presentation->reglagesPartages());
    vue.plusTard();
    EXPECT_EQ(rig.rapports, (Journal{"plusTard"}));
}

TEST(ControleurInstallationTest, ClosuresOfAGoneControllerDoNothing) {
    RigInstallation rig;
    rig.etape(EtapeInstallation::pret(EtapeInstallation::LienPrevu::cable));
    // Copied before the reset, since the window that holds the original goes away with its
    // controller.
    const VueInstallation vue = *rig.fabrique.fenetres.back()->derniere;
    rig.controleur.reset();
    vue.fermer();
    // The step is still set, so fermer() had no effect on the model once its controller was gone.
    EXPECT_TRUE(rig.presentation->etapeInstallation());
}

struct RigReglages {
    std::shared_ptr<PresentationMac> presentation = std::make_shared<PresentationMac>();
    // The page title serves as the description, so the journal tells which page each window was
    // given.
    Fabrique<PageReglages> fabrique{[](const PageReglages& p) { return std::string(titre(p)); }};
    ControleurReglages controleur{
        presentation, fabrique.fabrique(),
        std::make_unique<CopieDiagnostic>(presentation->reglagesPartages(), nullptr, nullptr, nullptr)};
};

TEST(ControleurReglagesTest, OneWindowBroughtToTheFrontAndANewOneOnTheFirstPageAfterClosing) {
    RigReglages rig;
    rig.controleur.ouvrir();
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#1 créée General", "#1 devant"}));
    rig.controleur.ouvrir(); // keeps its page
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#1 devant"}));
    rig.controleur.ouvrir(PageReglages::aPropos);
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#1 remplacée About", "#1 devant"}));
    rig.fabrique.fenetres.back()->fermerParLaPersonne();
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#1 détruite"}));
    EXPECT_FALSE(rig.controleur.fenetreOuverte());
    // The closed window was on About, yet this one starts on General: the page is not carried over
    // to a new window.
    rig.controleur.ouvrir();
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#2 créée General", "#2 devant"}));
    rig.controleur.ouvrir(PageReglages::connexion);
    EXPECT_EQ(rig.fabrique.prendre(), (Journal{"#2 remplacée Connection and devices", "#2 devant"}));
}

struct RigPro {
    std::shared_ptr<PresentationMac> presentation = std::make_shared<PresentationMac>();
    Fabrique<VuePleinEcran> pleinEcran{[](const VuePleinEcran&) { return std::string("plein écran"); }};
    Fabrique<VueIPadSurMac> ipad{[](const VueIPadSurMac& v) { return v.ipad.nom; }};
    // Built last, because it takes functions that point into both factories above.
    ControleurPro controleur{presentation, pleinEcran.fabrique(), ipad.fabrique()};
    Journal rapports;
    RigPro() {
        ActionsMac a;
        a.arreterEcranPourAutreMac = [this] { rapports.push_back("arreterEcranPourAutreMac"); };
        a.arreterIPadSurMac = [this] { rapports.push_back("arreterIPadSurMac"); };
        presentation->setActions(a);
    }
};

TEST(ControleurProTest, FullScreenWindowFollowsItsFlagAndEscapeStops) {
    RigPro rig;
    rig.controleur.appliquerPleinEcran(true);
    rig.controleur.appliquerPleinEcran(true);
    // Two calls with true leave one creation and one "devant": repeating the flag neither makes a
    // second window nor raises the first.
    EXPECT_EQ(rig.pleinEcran.prendre(), (Journal{"#1 créée plein écran", "#1 devant"}));
    rig.pleinEcran.fenetres.back()->derniere->echap();
    EXPECT_EQ(rig.rapports, (Journal{"arreterEcranPourAutreMac"}));
    EXPECT_TRUE(rig.controleur.pleinEcranOuvert()); // the action does nothing: the window stays
    rig.controleur.appliquerPleinEcran(false);
    EXPECT_EQ(rig.pleinEcran.prendre(), (Journal{"#1 fermée", "#1 détruite"}));
}

TEST(ControleurProTest, ScreenWindowRefreshesInPlaceAndThePersonsClosingClearsTheModel) {
    RigPro rig;
    rig.presentation->setIpadSurMac(PresentationMac::IPadSurMac{"Atelier"});
    rig.controleur.appliquerIPad(rig.presentation->ipadSurMac());
    // Passed straight to the controller, so the model still holds "Atelier" until the person's
    // closing clears it.
    rig.controleur.appliquerIPad(PresentationMac::IPadSurMac{"Atelier 2"});
    EXPECT_EQ(rig.ipad.prendre(), (Journal{"#1 créée Atelier", "#1 devant", "#1 remplacée Atelier 2"}));
    rig.ipad.fenetres.back()->derniere->arreter();
    EXPECT_EQ(rig.rapports, (Journal{"arreterIPadSurMac"}));
    rig.ipad.fenetres.back()->fermerParLaPersonne();
    EXPECT_FALSE(rig.presentation->ipadSurMac());
    // The button and the person's closing lead to the same action, hence two equal entries: one
    // from arreter(), one from the closing.
    EXPECT_EQ(rig.rapports, (Journal{"arreterIPadSurMac", "arreterIPadSurMac"}));
    EXPECT_EQ(rig.ipad.prendre(), (Journal{"#1 détruite"}));
    // Closed by the program: no report.
    rig.controleur.appliquerIPad(PresentationMac::IPadSurMac{"Salon"});
    rig.controleur.appliquerIPad(std::nullopt);
    EXPECT_EQ(rig.ipad.prendre(), (Journal{"#2 créée Salon", "#2 devant", "#2 fermée", "#2 détruite"}));
    // Still the two earlier reports: closing with std::nullopt added none, although the fake's
    // fermer() runs any callback left set.
    EXPECT_EQ(rig.rapports.size(), 2u);
}

} // namespace
} // namespace kestrion
