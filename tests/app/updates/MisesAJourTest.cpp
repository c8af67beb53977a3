/*
 * Runs the update model against a local update server and checks its journal, the menu line, the
 * automatic-check setting and the installed program. The fixture builds a model, starts it and
 * binds it to a presentation; a test then acts, lets the dispatcher run so that posted tasks take
 * effect, and takes the journal. Most journal checks compare whole lists in order, so an extra or
 * misplaced line fails just as a lost one does. Two smaller groups check the start line and
 * environment, and the delegate's callbacks called directly.
 */
#include "Kestrion/app/MisesAJour.h"

#include "Kestrion/app/PresentationMac.h"
#include "RecordingUpdaterPeers.h"
#include "UpdateRig.h"

#include "platform/dispatch/ManualDispatcher.h"
#include "platform/update/UpdateBuildSettings.h"

#include <gtest/gtest.h>

namespace kestrion {
namespace {

using Lines = std::vector<std::string>;

// Each line as it was written, errors marked "E ".
class JournalEnregistre final : public SystemLog {
public:
    Lines lignes;
    void write(const std::string& l) override { lignes.push_back(l); }
    void writeError(const std::string& l) override { lignes.push_back("E " + l); }
    // Empties the list as it returns it, so each comparison covers only the lines written since
    // the previous one.
    Lines prendre() { return std::exchange(lignes, {}); }
};

// The model is declared after the dispatcher and the defaults it is built on, so it is destroyed
// before them.
struct MisesAJourFixture : ::testing::Test {
    testing::UpdateRig rig;
    ManualDispatcher dispatcher;
    MemoryDefaults defaults;
    std::shared_ptr<JournalEnregistre> journal = std::make_shared<JournalEnregistre>();
    std::shared_ptr<testing::RecordingUserDriver> fenetre = std::make_shared<testing::RecordingUserDriver>();
    std::shared_ptr<PresentationMac> presentation = std::make_shared<PresentationMac>();
    std::shared_ptr<MisesAJour> misesAJour;
    // Counts calls of the environment's last callback, expected when a window is brought to the
    // person and not for a background check.
    int activations = 0;

    // Replaces any earlier model but passes the same defaults and journal, so stored settings and
    // unread lines carry over when a test calls it in a loop.
    void creer(UpdaterConfiguration c) {
        misesAJour = std::make_shared<MisesAJour>(MisesAJour::Environnement{dispatcher.main(), dispatcher, defaults,
                                                                            dispatcher.clock(), std::move(c), journal,
                                                                            [this] { ++activations; }});
        // Hands over the driver `fenetre` points to now: a test that wants a fresh one must
        // replace it before calling creer().
        misesAJour->setFenetre(fenetre);
    }
    // As the delegate does at launch: start, then bind.
    void lancer(UpdaterConfiguration c) {
        creer(std::move(c));
        misesAJour->demarrer();
        relierMisesAJour(misesAJour, presentation);
        run();
    }
    void run() { dispatcher.runUntilIdle(); }
    std::string archive() const { return rig.server.url("/archive.tar.gz"); }
};

TEST_F(MisesAJourFixture, AFoundUpdateShowsTheMenuLineThenInstallsAtQuitWithEveryLine) {
    rig.publish({});
    lancer(rig.configuration());
    EXPECT_TRUE(misesAJour->demarre());
    // The one hour printed here comes from the rig's configuration, and it is the step the clock
    // is advanced by below to make the scheduled check due.
    EXPECT_EQ(journal->prendre(),
              (Lines{"kestrion-updater 1.0 démarré ; flux " + rig.server.url("/feed.json") +
                     " ; vérification automatique oui, toutes les 1 h ; téléchargement automatique non ; profil du "
                     "système pas envoyé"}));

    // A scheduled check: the menu line only, no window.
    dispatcher.advance(std::chrono::hours(1));
    EXPECT_EQ(journal->prendre(),
              (Lines{"mise à jour trouvée : 1.1 (110), " + archive(),
                     "1.1 (110) : ligne « Update available… » seulement, fenêtre au geste de la personne",
                     "vérification en fond finie", "menu « … » : ligne « Update available… » montrée"}));
    EXPECT_TRUE(presentation->miseAJourDisponible());
    EXPECT_TRUE(fenetre->shown.empty());

    // The person chooses the line: the window comes.
    misesAJour->verifierMaintenant();
    run();
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(fenetre->shown, (Lines{"found 1.1 (110)"}));
    EXPECT_EQ(journal->prendre(),
              (Lines{"vérification demandée, mise à jour en attente ramenée devant",
                     "mise à jour trouvée : 1.1 (110), " + archive(),
                     "1.1 (110) : la fenêtre de kestrion-updater la montre", "1.1 (110) regardée par la personne"}));

    // Installing here only downloads, verifies and prepares. The program on disk stays v1 and the
    // menu line stays up until installerEnQuittant() swaps it for v2.
    fenetre->answer(UpdateChoice::install);
    run();
    EXPECT_EQ(journal->prendre(), (Lines{"choix de la personne pour 1.1 (110) : installer", "téléchargée : 1.1 (110)",
                                         "signature EdDSA vérifiée, archive extraite : 1.1 (110)",
                                         "prête, s'installera en quittant : 1.1 (110)", "vérification demandée finie",
                                         "session de mise à jour de kestrion-updater finie"}));
    EXPECT_TRUE(presentation->miseAJourDisponible());
    EXPECT_EQ(rig.installedProgram(), "v1");

    EXPECT_TRUE(misesAJour->installerEnQuittant());
    EXPECT_EQ(journal->prendre(), (Lines{"installation de 1.1 (110)"}));
    EXPECT_EQ(rig.installedProgram(), "v2");
}

struct Echec {
    const char* what;
    // Runs on the offer before it is published, so each case spoils exactly one thing in an
    // otherwise good update.
    std::function<void(testing::UpdateRig&, testing::UpdateRig::Offer&)> gater;
    std::function<std::string(testing::UpdateRig&)> ligne; // the failure's line, as written
};

TEST_F(MisesAJourFixture, AFailedUpdateWritesItsErrorLineAndNeverTheVerifiedLine) {
    const std::vector<Echec> cases = {
        {"wrong signature",
         [](testing::UpdateRig&, testing::UpdateRig::Offer& o) {
             // Signs the offer's real archive with an unrelated key: the signature is well formed
             // and only the signer is wrong.
             testing::TestSigningKey other;
             o.signature = other.signBase64(o.archive);
         },
         [](testing::UpdateRig&) {
             return std::string("E cycle interrompu : The update's signature does not match its archive. "
                                "(kestrion.updater 8)");
         }},
        {"cut download", [](testing::UpdateRig&, testing::UpdateRig::Offer& o) { o.cutAfter = 40; },
         [](testing::UpdateRig&) { return std::string("E téléchargement de 1.1 (110) en échec : "); }},
        {"archive not on HTTPS",
         [](testing::UpdateRig& r, testing::UpdateRig::Offer& o) {
             o.url = "http://127.0.0.1:" + std::to_string(r.server.port()) + "/archive.tar.gz";
         },
         [](testing::UpdateRig& r) {
             // Built at run time because the message quotes the address with the server's port,
             // which is known only once the rig exists.
             return "E cycle interrompu : The update's archive address is not HTTPS: http://127.0.0.1:" +
                    std::to_string(r.server.port()) + "/archive.tar.gz (kestrion.updater 2)";
         }},
    };
    for (const auto& c : cases) {
        // A server and an installed program for each case, so that neither a publication nor an
        // installation can leak into the next one.
        testing::UpdateRig local;
        testing::UpdateRig::Offer offer;
        c.gater(local, offer);
        local.publish(offer);
        journal->lignes.clear();
        fenetre = std::make_shared<testing::RecordingUserDriver>();
        // Not bound to a presentation: this test looks only at the journal and the installed
        // program.
        creer(local.configuration());
        misesAJour->demarrer();
        misesAJour->verifierMaintenant();
        run();
        fenetre->answer(UpdateChoice::install);
        run();
        const std::string attendue = c.ligne(local);
        bool trouvee = false;
        for (const auto& l : journal->lignes) {
            // A prefix match, because the cut download's line goes on with a reason that the case
            // leaves open. The two other cases give their text up to the error code.
            if (l.rfind(attendue, 0) == 0) trouvee = true;
            // Checked on every line, not just the failing one: an archive that failed must not be
            // announced as verified or ready at any point of the cycle.
            EXPECT_EQ(l.find("signature EdDSA vérifiée"), std::string::npos) << c.what;
            EXPECT_EQ(l.find("prête, s'installera"), std::string::npos) << c.what;
        }
        EXPECT_TRUE(trouvee) << c.what << ": " << attendue;
        // Nothing was prepared, so quitting has nothing to install and the program must still be
        // v1.
        EXPECT_FALSE(misesAJour->installerEnQuittant()) << c.what;
        EXPECT_EQ(local.installedProgram(), "v1") << c.what;
    }
}

TEST_F(MisesAJourFixture, AnOlderVersionIsNoUpdateAndTakesTheLineAway) {
    rig.publish({});
    lancer(rig.configuration());
    misesAJour->verifierMaintenant();
    run();
    // Putting 1.1 off keeps it pending and leaves the menu line up, which gives the second check
    // something to take away.
    fenetre->answer(UpdateChoice::later);
    run();
    EXPECT_TRUE(presentation->miseAJourDisponible());
    journal->lignes.clear();

    testing::UpdateRig::Offer older;
    // The installed build is 100, so 90 is older even though it is the only version offered.
    older.version = "90";
    older.displayVersion = "0.9";
    rig.publish(older);
    misesAJour->verifierMaintenant();
    run();
    // The first line still speaks of a pending update, because the model knows of 1.1 until the
    // new check answers. The menu line is withdrawn last, once the session is over.
    EXPECT_EQ(
        journal->prendre(),
        (Lines{"vérification demandée, mise à jour en attente ramenée devant",
               "aucune mise à jour (raison kestrion-updater 2) : Kestrion 100 is newer than every version "
               "offered. (kestrion.updater 6)",
               "vérification demandée finie, Kestrion 100 is newer than every version offered. (kestrion.updater 6)",
               "session de mise à jour de kestrion-updater finie",
               "menu « … » : ligne « Update available… » retirée"}));
    EXPECT_FALSE(presentation->miseAJourDisponible());
    // Only the last entry counts, since the first check already showed its own window through the
    // same driver.
    EXPECT_EQ(fenetre->shown.back(), "up to date 100");
    // Neither check fetches the archive: the first update was put off and the second was refused
    // on its version alone.
    EXPECT_EQ(rig.server.requests("/archive.tar.gz"), 0);
}

TEST_F(MisesAJourFixture, TheMenuLineFollowsThePersonsChoice) {
    struct Case {
        UpdateChoice choix;
        const char* ligneChoix;
        bool ligneReste;
    };
    for (const Case& c : {Case{UpdateChoice::skip, "ignorée", false}, Case{UpdateChoice::later, "plus tard", true}}) {
        rig.publish({});
        // A new presentation starts without the menu line, so the check below proves that this
        // case's own model raised it.
        presentation = std::make_shared<PresentationMac>();
        fenetre = std::make_shared<testing::RecordingUserDriver>();
        // The defaults outlive the loop's first case, which stores 110 as skipped. Removing the
        // key lets the second case begin with no skipped version.
        defaults.remove(Updater::skippedVersionKey);
        lancer(rig.configuration());
        misesAJour->verifierMaintenant();
        run();
        EXPECT_TRUE(presentation->miseAJourDisponible());
        journal->lignes.clear();
        fenetre->answer(c.choix);
        run();
        Lines attendues = {std::string("choix de la personne pour 1.1 (110) : ") + c.ligneChoix,
                           "vérification demandée finie", "session de mise à jour de kestrion-updater finie"};
        // Only skipping withdraws the menu line, and that writes one more line. After "later" the
        // line stays, so the journal ends with the session.
        if (!c.ligneReste) attendues.push_back("menu « … » : ligne « Update available… » retirée");
        EXPECT_EQ(journal->prendre(), attendues) << c.ligneChoix;
        EXPECT_EQ(presentation->miseAJourDisponible(), c.ligneReste) << c.ligneChoix;
    }
}

TEST_F(MisesAJourFixture, TheMenuLineIsWrittenOnlyOnAChange) {
    // Bound but never started, so no start line gets into the journal and whatever appears comes
    // from the binding.
    creer(rig.configuration());
    relierMisesAJour(misesAJour, presentation);
    run();
    EXPECT_TRUE(journal->lignes.empty()); // false over false
    // Each value is sent twice: the first time is a change and writes one line, the repeat must
    // write none.
    const struct {
        bool valeur;
        Lines lignes;
    } steps[] = {
        {true, {"menu « … » : ligne « Update available… » montrée"}},
        {true, {}},
        {false, {"menu « … » : ligne « Update available… » retirée"}},
        {false, {}},
    };
    for (const auto& s : steps) {
        misesAJour->noterDisponible(s.valeur);
        run();
        EXPECT_EQ(journal->prendre(), s.lignes) << s.valeur;
        EXPECT_EQ(presentation->miseAJourDisponible(), s.valeur);
    }
}

TEST_F(MisesAJourFixture, UpdateAutomaticallyAndTheUpdatersSettingStayInStep) {
    // Must be stored before lancer(), because the model takes it over while starting.
    defaults.set(Updater::automaticChecksKey, false); // the updater's stored choice
    lancer(rig.configuration());
    EXPECT_FALSE(misesAJour->verificationAutomatique());
    EXPECT_FALSE(presentation->reglages().miseAJourAuto());
    // Taking the stored choice changes the model, and the change is pushed back and logged.
    Lines start = journal->prendre();
    // ASSERT rather than EXPECT, as the next checks index both lines.
    ASSERT_EQ(start.size(), 2u);
    EXPECT_EQ(start[0], "vérification automatique éteinte");
    // The start line comes second: the model has already taken the stored choice when it describes
    // itself, so it reports "non".
    EXPECT_NE(start[1].find("vérification automatique non"), std::string::npos);

    // Starts from the stored false, so the first true is a change. The repeats show that the
    // two-way binding settles: a value coming back round does not count as a new change.
    const struct {
        bool personne;
        Lines lignes;
        bool reglageDuCadriciel;
    } steps[] = {
        {true, {"vérification automatique allumée"}, true},
        {true, {}, true},
        {false, {"vérification automatique éteinte"}, false},
        {false, {}, false},
    };
    for (const auto& s : steps) {
        presentation->reglages().setMiseAJourAuto(s.personne);
        run();
        EXPECT_EQ(journal->prendre(), s.lignes) << s.personne;
        EXPECT_EQ(misesAJour->verificationAutomatique(), s.personne);
        // Asks the updater itself, since the model and the settings could agree with each other
        // while the updater kept the old value.
        EXPECT_EQ(misesAJour->controleur().automaticallyChecksForUpdates(), s.reglageDuCadriciel);
        EXPECT_EQ(presentation->reglages().miseAJourAuto(), s.personne);
    }
    // The model's side reaches the settings too.
    misesAJour->setVerificationAutomatique(true);
    run();
    EXPECT_TRUE(presentation->reglages().miseAJourAuto());
    EXPECT_EQ(journal->prendre(), (Lines{"vérification automatique allumée"}));
}

TEST_F(MisesAJourFixture, AnUpdaterThatDidNotStartWritesOneErrorAndDoesNothing) {
    struct Case {
        const char* what;
        std::function<void(UpdaterConfiguration&)> changer;
        std::string ligne;
    };
    const std::vector<Case> cases = {
        {"no feed", [](UpdaterConfiguration& c) { c.feedUrl.clear(); },
         "E kestrion-updater 1.0 pas démarré : This build names no update feed. (kestrion.updater 1)"},
        {"no key", [](UpdaterConfiguration& c) { c.publicKey.clear(); },
         "E kestrion-updater 1.0 pas démarré : This build has no key to check updates with. (kestrion.updater 1)"},
        {"feed over HTTP", [](UpdaterConfiguration& c) { c.feedUrl = "http://127.0.0.1:9/feed.json"; },
         "E kestrion-updater 1.0 pas démarré : The update feed address is not HTTPS: http://127.0.0.1:9/feed.json "
         "(kestrion.updater 2)"},
    };
    rig.publish({});
    for (const auto& c : cases) {
        // Each case spoils its own copy, so the next one starts again from a configuration that
        // works.
        auto config = rig.configuration();
        c.changer(config);
        // The previous case turned the automatic check off on its presentation; a new one keeps
        // that from reaching this model at binding.
        presentation = std::make_shared<PresentationMac>();
        lancer(config);
        // Exactly one line: binding to a model that did not start adds nothing to the error.
        EXPECT_EQ(journal->prendre(), (Lines{c.ligne})) << c.what;
        EXPECT_FALSE(misesAJour->demarre());
        misesAJour->verifierMaintenant();
        presentation->reglages().setMiseAJourAuto(false);
        // Far beyond the rig's one-hour interval, so a scheduled check would have come due many
        // times. The only line expected is the one for the explicit request above.
        dispatcher.advance(std::chrono::hours(48));
        EXPECT_EQ(journal->prendre(), (Lines{"E vérification demandée, mais kestrion-updater n'a pas démarré"}))
            << c.what;
        EXPECT_EQ(activations, 0);
        EXPECT_TRUE(fenetre->shown.empty());
        EXPECT_TRUE(misesAJour->controleur().automaticallyChecksForUpdates()); // nothing pushed
        misesAJour->demarrer();
        EXPECT_EQ(journal->prendre().size(), 1u) << c.what; // a second start fails the same way, once
    }
    // Counted over all cases: a refused configuration must not reach the server, neither at the
    // start nor on request, even though an update is published there.
    EXPECT_EQ(rig.server.connections(), 0);
}

TEST(MisesAJourStart, TheStartLineGivesTheIntervalInWholeHours) {
    testing::UpdateRig rig;
    // The interval is cut down to whole hours, not rounded: 5400 s is 1.5 h and prints 1, and 3599
    // s prints 0.
    for (auto [seconds, heures] : {std::pair{86400, "24"}, std::pair{5400, "1"}, std::pair{3599, "0"}}) {
        ManualDispatcher dispatcher;
        MemoryDefaults defaults;
        auto journal = std::make_shared<JournalEnregistre>();
        auto config = rig.configuration();
        config.checkInterval = std::chrono::seconds(seconds);
        // The empty last field leaves out the activation callback, which a bare start does not
        // need. The model is declared last so that it goes before the dispatcher and defaults of
        // its round.
        MisesAJour m({dispatcher.main(), dispatcher, defaults, dispatcher.clock(), config, journal, {}});
        m.demarrer();
        ASSERT_EQ(journal->lignes.size(), 1u);
        // The text on both sides of the number is part of the search, so 1 cannot match inside a
        // longer number.
        EXPECT_NE(journal->lignes[0].find(std::string(", toutes les ") + heures + " h ;"), std::string::npos)
            << journal->lignes[0];
    }
}

TEST(MisesAJourStart, TheProgramsOwnEnvironmentTakesTheBuildsSettings) {
    RunLoopExecutor main;
    auto e = MisesAJour::Environnement::duProgramme(main, "130");
    EXPECT_EQ(e.configuration.currentVersion, "130");
    // Compared with the build's constant rather than a literal, so the test holds whatever feed
    // the build was set up with.
    EXPECT_EQ(e.configuration.feedUrl, build::updateFeedUrl);
    EXPECT_FALSE(e.configuration.caFile);
    EXPECT_EQ(e.journal, nullptr); // the system log
}

// Calls the delegate directly, with no updater or dispatcher, so lines and reports are there as
// soon as each call returns.
TEST(DelegueMisesAJour, AnswersAndLinesOfTheCallbacks) {
    auto journal = std::make_shared<JournalEnregistre>();
    DelegueMisesAJour d(journal);
    std::vector<bool> dit;
    d.surDisponible = [&](bool v) { dit.push_back(v); };
    UpdateItem item{"1.1", "110", "", 5, "s", ""};
    UserUpdateState state;
    EXPECT_TRUE(d.supportsGentleScheduledUpdateReminders());
    EXPECT_FALSE(d.shouldHandleShowingScheduledUpdate(item, true));
    // The handler fails the test if it is called: the delegate must answer false and leave the
    // installation for quitting.
    EXPECT_FALSE(d.willInstallUpdateOnQuit(item, [] { FAIL() << "installs at once"; }));
    d.didFindValidUpdate(item); // no file address
    // By the lines below, 0 is skip, 1 is install and 2 is later. 7 stands for a code outside the
    // known ones, which must still be logged, as "inconnu".
    for (int choix : {0, 1, 2, 7}) d.userDidMakeChoice(choix, item, state);
    d.willRelaunchApplication();
    // Carries no reason, which the line shows as -1.
    UpdateError sansRaison = makeUpdateError(UpdateErrorCode::noUpdate, "None.");
    d.didNotFindUpdate(sansRaison);
    d.didFinishUpdateCycle(UpdateCheckKind::background, std::nullopt);
    EXPECT_EQ(journal->prendre(),
              (Lines{"prête, s'installera en quittant : 1.1 (110)", "mise à jour trouvée : 1.1 (110), ?",
                     "choix de la personne pour 1.1 (110) : ignorée", "choix de la personne pour 1.1 (110) : installer",
                     "choix de la personne pour 1.1 (110) : plus tard", "choix de la personne pour 1.1 (110) : inconnu",
                     "l'app va se relancer sur la nouvelle version",
                     "aucune mise à jour (raison kestrion-updater -1) : None. (kestrion.updater 6)",
                     "vérification en fond finie"}));
    // Eleven calls give only four reports, because not every callback says something about
    // availability. The two questions at the top write no line either.
    EXPECT_EQ(dit, (std::vector<bool>{true, true, false, false}));
    d.surDisponible = nullptr;
    d.didFindValidUpdate(item); // nothing to tell: no crash
}

TEST_F(MisesAJourFixture, BindingsDoNothingOnceAModelIsGone) {
    // Left unstarted, so a line in the journal could only come from a binding.
    creer(rig.configuration());
    relierMisesAJour(misesAJour, presentation);
    run();
    misesAJour->noterDisponible(true);
    // This is the last reference the test holds, so the check relies on the binding not keeping
    // the presentation alive.
    presentation.reset(); // the task is posted, the presentation gone
    run();
    EXPECT_TRUE(journal->lignes.empty());

    auto p2 = std::make_shared<PresentationMac>();
    relierMisesAJour(misesAJour, p2);
    run();
    // Binding p2 to a model that already has an update available shows the menu line at once; that
    // line is dropped here.
    journal->lignes.clear();
    // The other direction: the setting changes, then the model goes before the posted task runs,
    // so no "éteinte" line may appear.
    p2->reglages().setMiseAJourAuto(false);
    misesAJour.reset();
    run();
    EXPECT_TRUE(journal->lignes.empty());
    // The presentation keeps the last value it was given; losing the model does not withdraw the
    // menu line.
    EXPECT_TRUE(p2->miseAJourDisponible());
}

} // namespace
} // namespace kestrion
