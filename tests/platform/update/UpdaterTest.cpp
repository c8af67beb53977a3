/*
 * Drives whole update cycles against a local HTTPS server and temporary install folders, with a
 * manual dispatcher so that work and time move when a test says so. A check fetches the feed,
 * compares versions and shows the find; the window's answer then starts the download, the
 * signature check and the unpacking into a staging folder, and installAtQuit() puts the new
 * program in place. Recording peers turn callbacks into text lines that the tests compare in
 * order. Defaults outlive an updater, so a second one made in the same test continues from the
 * stored state.
 */
#include "platform/update/Updater.h"

#include "RecordingUpdaterPeers.h"
#include "UpdateRig.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrion {
namespace {

using testing::RecordingUpdaterDelegate;
using testing::RecordingUserDriver;
using Events = std::vector<std::string>;

// The updater is declared last and so destroyed first, while the rig, dispatcher and defaults it
// was created with still exist. Delegate and window are shared by successive updaters of one test,
// so their recorded lines pile up until a test clears them.
struct UpdaterFixture : ::testing::Test {
    testing::UpdateRig rig;
    ManualDispatcher dispatcher;
    MemoryDefaults defaults;
    std::shared_ptr<RecordingUpdaterDelegate> delegate = std::make_shared<RecordingUpdaterDelegate>();
    std::shared_ptr<RecordingUserDriver> window = std::make_shared<RecordingUserDriver>();
    std::shared_ptr<Updater> updater;

    std::shared_ptr<Updater> make(UpdaterConfiguration c) {
        // The new updater is created before the assignment lets go of the old one. Tests that
        // imitate a quit and a new start therefore call updater.reset() first.
        updater = Updater::create(std::move(c), dispatcher, dispatcher.main(), defaults, dispatcher.clock());
        updater->setDelegate(delegate);
        updater->setUserDriver(window);
        return updater;
    }
    void startDefault() {
        make(rig.configuration());
        // start() returns an error or nothing, so false means success. A failed ASSERT here leaves
        // this helper but not the test that called it.
        ASSERT_FALSE(updater->start());
    }
    void run() { dispatcher.runUntilIdle(); }
};

TEST_F(UpdaterFixture, ANewerSignedArchiveIsVerifiedUnpackedAndInstalledAtQuit) {
    rig.publish({});
    startDefault();
    updater->checkForUpdates();
    run();
    // The cycle pauses here: the find has been shown, and no further step is taken until the
    // window answers.
    EXPECT_EQ(delegate->events, (Events{"found 1.1 (110)", "window shows it", "attention"}));
    EXPECT_EQ(window->shown, (Events{"found 1.1 (110)"}));
    EXPECT_EQ(rig.server.requests("/archive.tar.gz"), 0); // nothing before the person's choice

    window->answer(UpdateChoice::install);
    run();
    EXPECT_EQ(delegate->events, (Events{"found 1.1 (110)", "window shows it", "attention", "choice 1", "downloaded",
                                        "extracted", "installs at quit", "cycle 0 finished", "session over"}));
    EXPECT_EQ(window->shown, (Events{"found 1.1 (110)", "downloading", "ready 1.1 (110)"}));
    ASSERT_TRUE(updater->stagedUpdate());
    EXPECT_EQ(rig.installedProgram(), "v1"); // not before the quit

    // Installing is a separate step from the cycle, which has already reported its end. The staged
    // update is used up by the first call, so the second one below returns false.
    EXPECT_TRUE(updater->installAtQuit());
    EXPECT_EQ(delegate->events.back(), "installing");
    EXPECT_EQ(rig.installedProgram(), "v2");
    EXPECT_EQ(testing::readText(rig.install / "share/kestrion/notes.txt"), "notes of v2");
    EXPECT_FALSE(rig.stagingLeft());
    EXPECT_FALSE(updater->installAtQuit()); // once
}

struct Broken {
    const char* what;
    // Changes a fresh offer before it is published. The rig is passed as well because some cases
    // need its signing key or its server's port.
    std::function<void(testing::UpdateRig&, testing::UpdateRig::Offer&)> spoil;
    std::string report; // the delegate's line for the failure
    bool archiveFetched;
};

TEST_F(UpdaterFixture, ABrokenOfferInstallsNothingAndSaysWhy) {
    const std::vector<Broken> cases = {
        {"signed by another key",
         [](testing::UpdateRig&, testing::UpdateRig::Offer& o) {
             testing::TestSigningKey other;
             o.signature = other.signBase64(o.archive);
         },
         "aborted 8", true},
        {"signature of other bytes",
         [](testing::UpdateRig& r, testing::UpdateRig::Offer& o) {
             // The right key over the wrong bytes: the signature is genuine, but belongs to the v3
             // archive and not to the one being served.
             o.signature = r.key.signBase64(testing::makeProgramArchive("v3"));
         },
         "aborted 8", true},
        {"cut off by the server",
         [](testing::UpdateRig&, testing::UpdateRig::Offer& o) { o.cutAfter = o.archive.size() / 2; },
         "download failed 7", true},
        {"shorter than announced",
         [](testing::UpdateRig&, testing::UpdateRig::Offer& o) { o.length = o.archive.size() + 10; },
         "download failed 7", true},
        {"longer than announced",
         [](testing::UpdateRig&, testing::UpdateRig::Offer& o) { o.length = o.archive.size() - 10; },
         "download failed 7", true},
        {"archive over plain HTTP",
         [](testing::UpdateRig& r, testing::UpdateRig::Offer& o) {
             // Uses the port the test server really listens on, so the refusal has to come from
             // the address and not from a failed connection. The request count of 0 below confirms
             // it.
             o.url = "http://127.0.0.1:" + std::to_string(r.server.port()) + "/archive.tar.gz";
         },
         "aborted 2", false},
        {"archive on a file address",
         [](testing::UpdateRig&, testing::UpdateRig::Offer& o) { o.url = "file:///etc/passwd"; }, "aborted 2", false},
        {"signed archive that climbs out",
         [](testing::UpdateRig& r, testing::UpdateRig::Offer& o) {
             // The first entry is a proper program, so the climbing path is what gets the archive
             // refused. It is signed with the rig's key to get past the signature check, which
             // would otherwise stop it earlier with 8 instead of 9.
             o.archive = testing::makeArchive({{testing::ArchiveEntry::Kind::file, "bin/kestrion", "v2", "", 0755},
                                               {testing::ArchiveEntry::Kind::file, "../../escaped", "x", "", 0644}});
             o.signature = r.key.signBase64(o.archive);
         },
         "aborted 9", true},
        {"signed archive without the program",
         [](testing::UpdateRig& r, testing::UpdateRig::Offer& o) {
             o.archive = testing::makeArchive({{testing::ArchiveEntry::Kind::file, "readme", "x", "", 0644}});
             o.signature = r.key.signBase64(o.archive);
         },
         "aborted 9", true},
    };
    for (const auto& c : cases) {
        // Every case has its own rig, delegate and window, so files, request counts and events
        // can't leak from one case to the next. The dispatcher and the defaults are shared.
        testing::UpdateRig local;
        testing::UpdateRig::Offer offer;
        c.spoil(local, offer);
        local.publish(offer);
        auto d = std::make_shared<RecordingUpdaterDelegate>();
        auto w = std::make_shared<RecordingUserDriver>();
        auto u = Updater::create(local.configuration(), dispatcher, dispatcher.main(), defaults, dispatcher.clock());
        u->setDelegate(d);
        u->setUserDriver(w);
        ASSERT_FALSE(u->start()) << c.what;
        u->checkForUpdates();
        run();
        w->answer(UpdateChoice::install);
        run();
        EXPECT_TRUE(d->saw(c.report)) << c.what;
        EXPECT_FALSE(d->saw("extracted")) << c.what;
        // A failed signature or a bad archive is noticed after the download has completed, so
        // "downloaded" is expected there. A transfer that ends in "download failed 7" did reach
        // the server but must not report it.
        EXPECT_EQ(d->saw("downloaded"), c.archiveFetched && std::string(c.report) != "download failed 7") << c.what;
        EXPECT_EQ(local.server.requests("/archive.tar.gz") > 0, c.archiveFetched) << c.what;
        EXPECT_FALSE(u->stagedUpdate()) << c.what;
        EXPECT_FALSE(local.stagingLeft()) << c.what;
        // The climbing entry could land in different folders depending on where unpacking starts,
        // so both likely places are checked.
        EXPECT_FALSE(std::filesystem::exists(local.tmp.path / "escaped")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(local.home / "escaped")) << c.what;
        EXPECT_FALSE(u->installAtQuit()) << c.what;
        EXPECT_EQ(local.installedProgram(), "v1") << c.what;
        // rfind with position 0 matches at the very start only, which makes this a test for the
        // prefix "error ".
        EXPECT_EQ(w->shown.back().rfind("error ", 0), 0u) << c.what;
    }
}

TEST_F(UpdaterFixture, AtStartOnlyTheUpdatersOwnLeftoverStagingFolderGoes) {
    const std::filesystem::path staging = InstallFolder(rig.install).stagingPath();
    struct Case {
        const char* what;
        std::filesystem::path install;
        // Whether the folder holds the updater's marker file. The name alone doesn't prove
        // ownership, as the second case shows, and the marker isn't enough beside a packaged
        // program, as the third shows.
        bool marked;
        bool removed;
    };
    const std::filesystem::path packaged = rig.tmp.path / "usr"; // as /usr/bin/kestrion: /.usr.update
    const std::vector<Case> cases = {
        {"the updater's own, beside the person's program", rig.install, true, true},
        {"a folder of the person's that has the name", rig.install, false, false},
        {"beside a program of the package manager", packaged, true, false},
    };
    for (const auto& c : cases) {
        const std::filesystem::path left = InstallFolder(c.install).stagingPath();
        testing::writeText(c.install / "bin/kestrion", "v1");
        testing::writeText(left / "keep.txt", "kept");
        if (c.marked) testing::writeText(left / InstallFolder::stagingMarker, "");
        // The configuration is the rig's own except for the install folder, from which the staging
        // path is derived.
        auto config = rig.configuration();
        config.installFolder = InstallFolder(c.install);
        make(config);
        ASSERT_FALSE(updater->start()) << c.what;
        EXPECT_EQ(!std::filesystem::exists(left), c.removed) << c.what;
        // The first two cases use the same staging path, so a folder that was rightly kept has to
        // go before the next case fills it.
        std::filesystem::remove_all(left);
    }

    // A folder in the way at the download is kept, and the update refused.
    rig.publish({});
    startDefault();
    // Written after start(), so the cleanup at start has no part in this: the unpacking step
    // itself meets a folder without a marker and has to leave it alone.
    testing::writeText(staging / "keep.txt", "kept");
    updater->checkForUpdates();
    run();
    window->answer(UpdateChoice::install);
    run();
    EXPECT_TRUE(delegate->saw("aborted 9"));
    EXPECT_FALSE(updater->stagedUpdate());
    EXPECT_EQ(testing::readText(staging / "keep.txt"), "kept");
    EXPECT_FALSE(std::filesystem::exists(staging / "bin"));
}

TEST_F(UpdaterFixture, AnUpdateUnpackedAndNeverInstalledIsRemovedAtTheNextStart) {
    rig.publish({});
    startDefault();
    updater->checkForUpdates();
    run();
    window->answer(UpdateChoice::install);
    run();
    ASSERT_TRUE(updater->stagedUpdate());
    ASSERT_TRUE(rig.stagingLeft());
    // Dropping the updater without installAtQuit() leaves the unpacked files on disk, which is the
    // state the next start() has to clear.
    updater.reset(); // the program ended without its quit
    make(rig.configuration());
    ASSERT_FALSE(updater->start());
    EXPECT_FALSE(rig.stagingLeft());
    EXPECT_EQ(rig.installedProgram(), "v1");
}

TEST_F(UpdaterFixture, TheSameOrAnOlderVersionIsNoUpdate) {
    struct Case {
        const char* version;
        int reason;
    };
    // The installed version is 100. 99 is lower, and so is 10.0, because its first number is 10;
    // dropping the dot and reading 100 would wrongly give reason 1.
    for (const Case& c : {Case{"100", 1}, Case{"99", 2}, Case{"10.0", 2}}) {
        testing::UpdateRig::Offer offer;
        offer.version = c.version;
        rig.publish(offer);
        delegate->events.clear();
        window->shown.clear();
        // One updater serves all three cases, so a finished cycle also has to leave it ready for
        // the next check.
        if (!updater) startDefault();
        updater->checkForUpdates();
        run();
        EXPECT_EQ(delegate->events,
                  (Events{"not found, reason " + std::to_string(c.reason), "cycle 0 finished, 6", "session over"}))
            << c.version;
        EXPECT_EQ(window->shown, (Events{"up to date 100"})) << c.version;
    }
    EXPECT_EQ(rig.server.requests("/archive.tar.gz"), 0);
    EXPECT_EQ(rig.installedProgram(), "v1");
}

TEST_F(UpdaterFixture, AFeedThatCannotBeUsedEndsTheCycleWithItsError) {
    struct Case {
        const char* what;
        testing::HttpsTestServer::Answer answer;
        int code;
    };
    testing::HttpsTestServer::Answer missing;
    missing.status = 404;
    testing::HttpsTestServer::Answer huge;
    // One byte more than 1 MiB. The spaces aren't a feed either, so code 4 instead of the 5 for
    // unreadable content shows that the size is refused before any parsing.
    huge.body.assign((1u << 20) + 1, ' ');
    testing::HttpsTestServer::Answer junk;
    junk.body = {'{', 'x'};
    startDefault();
    for (const Case& c : {Case{"missing", missing, 4}, Case{"too large", huge, 4}, Case{"not a feed", junk, 5}}) {
        // Replaces the answer for the same path, so the running updater meets a different failure
        // at every check.
        rig.server.serve("/feed.json", c.answer);
        delegate->events.clear();
        updater->checkForUpdates();
        run();
        EXPECT_EQ(delegate->events, (Events{"aborted " + std::to_string(c.code),
                                            "cycle 0 finished, " + std::to_string(c.code), "session over"}))
            << c.what;
    }
}

TEST_F(UpdaterFixture, StartFailsWithoutAFeedAKeyOrHttpsAndThenNothingIsReached) {
    struct Case {
        const char* what;
        std::function<void(UpdaterConfiguration&)> change;
        int code;
    };
    const std::vector<Case> cases = {
        {"no feed", [](UpdaterConfiguration& c) { c.feedUrl.clear(); }, 1},
        {"no key", [](UpdaterConfiguration& c) { c.publicKey.clear(); }, 1},
        {"feed over HTTP",
         [this](UpdaterConfiguration& c) {
             c.feedUrl = "http://127.0.0.1:" + std::to_string(rig.server.port()) + "/feed.json";
         },
         2},
        {"feed without a host", [](UpdaterConfiguration& c) { c.feedUrl = "https:///feed.json"; }, 2},
        {"key of the wrong size", [](UpdaterConfiguration& c) { c.publicKey = "AAAA"; }, 3},
    };
    // A good offer is published so that a check slipping through would find something and leave
    // events behind.
    rig.publish({});
    for (const auto& c : cases) {
        auto config = rig.configuration();
        c.change(config);
        make(config);
        auto error = updater->start();
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->code, c.code) << c.what;
        EXPECT_FALSE(updater->started());
        updater->checkForUpdates();
        // Neither a check by hand nor switching on the schedule may revive an updater whose
        // start() failed. The 48 hours give a wrongly set timer time to fire.
        updater->setAutomaticallyChecksForUpdates(true);
        dispatcher.advance(std::chrono::hours(48));
        EXPECT_TRUE(delegate->events.empty()) << c.what;
        EXPECT_TRUE(window->shown.empty()) << c.what;
    }
    // Counts connections and not requests, so even a connection that asked for nothing would fail
    // the test. The total covers all the cases above.
    EXPECT_EQ(rig.server.connections(), 0);
}

TEST_F(UpdaterFixture, AScheduledCheckWithGentleRemindersOpensNoWindow) {
    rig.publish({});
    delegate->gentle = true;
    delegate->showScheduled = false;
    startDefault();
    // The rig's interval is 3600 seconds: nothing is requested at 3599, and the one second added
    // below brings the first check.
    dispatcher.advance(std::chrono::seconds(3599));
    EXPECT_EQ(rig.server.requests("/feed.json"), 0);
    dispatcher.advance(std::chrono::seconds(1));
    // Scheduled cycles are reported as 1, those asked for by the person as 0. As no window opened,
    // there is no choice to wait for and the cycle ends at once.
    EXPECT_EQ(delegate->events, (Events{"found 1.1 (110)", "window stays closed", "cycle 1 finished"}));
    EXPECT_TRUE(window->shown.empty());

    // Every interval again, while automatic checks are on.
    dispatcher.advance(std::chrono::seconds(3600));
    EXPECT_EQ(rig.server.requests("/feed.json"), 2);
    updater->setAutomaticallyChecksForUpdates(false);
    // value_or(true) makes a missing entry fail as well, so this proves that the setting was
    // really stored.
    EXPECT_FALSE(defaults.boolean(Updater::automaticChecksKey).value_or(true));
    dispatcher.advance(std::chrono::hours(10));
    EXPECT_EQ(rig.server.requests("/feed.json"), 2);

    // The person's own check shows the window.
    delegate->events.clear();
    updater->checkForUpdates();
    run();
    EXPECT_EQ(window->shown, (Events{"found 1.1 (110)"}));
}

TEST_F(UpdaterFixture, TheScheduleCountsFromTheLastCheckAcrossStarts) {
    rig.publish({});
    startDefault();
    // The first start has no earlier check to count from, so it waits a full interval. The 40
    // minutes before the restart and the 19 + 1 after it add up to that hour, which works because
    // the starting point is kept in the defaults.
    dispatcher.advance(std::chrono::minutes(40));
    EXPECT_EQ(rig.server.requests("/feed.json"), 0);
    updater.reset(); // quit after 40 minutes, start again
    startDefault();
    dispatcher.advance(std::chrono::minutes(19));
    EXPECT_EQ(rig.server.requests("/feed.json"), 0);
    dispatcher.advance(std::chrono::minutes(1));
    EXPECT_EQ(rig.server.requests("/feed.json"), 1);
    // A date set back by the person waits one interval at most.
    defaults.set(Updater::lastCheckKey, 1e12);
    updater.reset();
    startDefault();
    dispatcher.advance(std::chrono::seconds(3600));
    EXPECT_EQ(rig.server.requests("/feed.json"), 2);
    // A stored date that is no date at all counts as none.
    for (double odd : {-1e300, 1e300, std::nan("")}) {
        defaults.set(Updater::lastCheckKey, odd);
        updater.reset();
        startDefault();
    }
    dispatcher.advance(std::chrono::seconds(3600));
    EXPECT_EQ(rig.server.requests("/feed.json"), 3);
}

TEST_F(UpdaterFixture, ASkippedVersionIsLeftOutOfScheduledChecksOnly) {
    rig.publish({});
    startDefault();
    updater->checkForUpdates();
    run();
    window->answer(UpdateChoice::skip);
    run();
    EXPECT_EQ(delegate->events.back(), "session over");
    EXPECT_TRUE(delegate->saw("choice 0"));
    EXPECT_EQ(rig.server.requests("/archive.tar.gz"), 0);

    delegate->events.clear();
    dispatcher.advance(std::chrono::seconds(3600));
    // Reason 3 sets a skipped version apart from reasons 1 and 2, where the offer isn't newer at
    // all.
    EXPECT_EQ(delegate->events, (Events{"not found, reason 3", "cycle 1 finished, 6"}));

    delegate->events.clear();
    updater->checkForUpdates();
    run();
    EXPECT_EQ(delegate->events.front(), "found 1.1 (110)");
    // An answer given twice counts once.
    window->answer(UpdateChoice::later);
    // Taken before the queue runs, so the first answer must have reported everything by now, and
    // neither the second answer nor the queued work may add a line.
    auto before = delegate->events.size();
    window->answer(UpdateChoice::install);
    run();
    EXPECT_EQ(delegate->events.size(), before);
    EXPECT_TRUE(delegate->saw("choice 2"));
}

TEST_F(UpdaterFixture, AProgramOfThePackageManagerDownloadsNothing) {
    rig.publish({});
    auto config = rig.configuration();
    std::filesystem::create_directories(rig.tmp.path / "usr/bin");
    config.installFolder = InstallFolder(rig.tmp.path / "usr"); // outside the person's folder
    make(config);
    ASSERT_FALSE(updater->start());
    updater->checkForUpdates();
    run();
    EXPECT_EQ(window->shown, (Events{"found 1.1 (110), package manager"}));
    window->answer(UpdateChoice::install);
    run();
    // The update is still shown, so the person learns of it; the refusal comes after the choice
    // and before any request for the archive.
    EXPECT_TRUE(delegate->saw("aborted 11"));
    EXPECT_EQ(rig.server.requests("/archive.tar.gz"), 0);
    EXPECT_FALSE(updater->installAtQuit());

    // Nor without any install folder of ours.
    config.installFolder.reset();
    make(config);
    ASSERT_FALSE(updater->start());
    updater->checkForUpdates();
    run();
    EXPECT_EQ(window->lastState.packageManaged, true);
}

} // namespace
} // namespace kestrion
