/*
 * Checks what EngineLauncher keeps in the defaults, reads from the product name file and hands to
 * the engine. The fixture joins a launcher to the rig's engine, to defaults held in memory and to
 * a fake permission backend, with queues that move when a test calls rig.run(). Results are then
 * read from the defaults, from the launcher's permissions or from the statuses the rig's screen
 * received. The hardware model test uses no fixture: it writes real files in a temporary folder.
 */
#include "Kestrion/app/EngineLauncher.h"

#include "engine/support/EngineRig.h"
#include "support/TestJournal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace kestrion::test {
namespace {

using namespace std::chrono_literals;
using P = PermissionState;

// The environment takes bare pointers to the rig's dispatcher and to defaults, which are members
// here. A launcher therefore has to be gone before the fixture is destroyed, as it is when a test
// body holds it in a local variable.
class EngineLauncherTest : public ::testing::Test {
protected:
    // The launcher is handed the rig's engine, which reports to the rig's
    // monitor rather than the launcher's; these tests read the engine's side.
    std::shared_ptr<EngineLauncher> makeLauncher() {
        EngineLauncher::Environment env;
        env.main = &rig.dispatcher.main();
        env.journal = &test::journal();
        env.defaults = &defaults;
        env.permissions.backend = backend;
        env.permissions.clock = &rig.dispatcher.clock();
        env.permissions.timerQueue = rig.dispatcher.queue("main.timer");
        env.permissions.probeQueue = rig.dispatcher.queue("kestrion.autorisations");
        env.makeEngine = [this](std::shared_ptr<SessionMonitor>) { return rig.engine; };
        // The manual queue runs on this thread: the quit work too.
        env.runWithLimit = [](std::function<void()> work, std::chrono::milliseconds) {
            // The limit is ignored and true is returned once the work is done, so the outcome does
            // not depend on real time.
            work();
            return true;
        };
        return EngineLauncher::create(env);
    }

    EngineRig rig;
    MemoryDefaults defaults;
    std::shared_ptr<FakePermissionBackend> backend = std::make_shared<FakePermissionBackend>();
};

TEST_F(EngineLauncherTest, TheInstallationIdentifierIsMadeOnceInUpperCase) {
    auto launcher = makeLauncher();
    std::string first = launcher->installationIdentifier();
    // The pattern is that of a version 4 UUID: the third group starts with 4 and the fourth with
    // 8, 9, A or B. The character classes admit no lower-case letter.
    EXPECT_TRUE(
        std::regex_match(first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << first;
    EXPECT_EQ(defaults.string("installation.id"), first);
    EXPECT_EQ(launcher->installationIdentifier(), first);

    // The same launcher returns the new text, so the identifier is read from the defaults again on
    // later calls, and its form is not checked.
    defaults.set("installation.id", std::string("un-texte-quelconque"));
    EXPECT_EQ(launcher->installationIdentifier(), "un-texte-quelconque") << "a stored text is used unchanged";
    EXPECT_EQ(launcher->identity().id, "un-texte-quelconque");
}

TEST(EngineLauncherModel, TheHardwareModelIsTheFirmwareProductName) {
    struct Case {
        const char* what;
        std::optional<std::string> content; // none: no file
        std::optional<std::string> model;
    };
    // No file and an empty file give no model, while a lone line feed gives a present but empty
    // one. ED A0 80 becomes three replacement characters, one per byte. The explicit length 5
    // keeps the bytes after the zero, and the split literals stop the hex escape from swallowing
    // the 1.
    const Case cases[] = {
        {"the kernel's attribute", std::string("ThinkPad X1 Carbon Gen 9\n"), std::string("ThinkPad X1 Carbon Gen 9")},
        {"no file", std::nullopt, std::nullopt},
        {"an empty file", std::string(), std::nullopt},
        {"only the line feed", std::string("\n"), std::string()},
        {"a zero byte ends it", std::string("ab\0cd", 5), std::string("ab")},
        {"invalid UTF-8 is replaced",
         std::string("X\xFF"
                     "1\n"),
         std::string("X\xEF\xBF\xBD"
                     "1")},
        {"a surrogate is no text", std::string("\xED\xA0\x80"), std::string("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
        {"valid UTF-8 stays", std::string("Mod\xC3\xA8le\n"), std::string("Mod\xC3\xA8le")},
    };
    auto folder = std::filesystem::temp_directory_path() / ("kestrion-dmi-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = folder / "product_name";
        // The path is shared by the cases: without this, the case without a file would still find
        // the ThinkPad text of the one before.
        std::filesystem::remove(path);
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before the model is read.
        if (c.content) std::ofstream(path, std::ios::binary) << *c.content;
        EXPECT_EQ(EngineLauncher::hardwareModel(path), c.model);
    }
    // A file without end is read only up to the limit.
    {
        auto path = folder / "long";
        std::ofstream(path, std::ios::binary) << std::string(EngineLauncher::productNameLimit * 3, 'a');
        auto model = EngineLauncher::hardwareModel(path);
        ASSERT_TRUE(model);
        // Text three times too long is cut to the limit rather than refused.
        EXPECT_EQ(model->size(), EngineLauncher::productNameLimit);
    }
    std::filesystem::remove_all(folder);
}

TEST_F(EngineLauncherTest, TheCallbacksSaveTheChoicesAndTurnCaptureResultsIntoPermissionStates) {
    auto launcher = makeLauncher();
    launcher->installCallbacks();
    auto engine = launcher->engine();
    // Calling an empty std::function throws, so the test ends here when one was not installed.
    ASSERT_TRUE(engine->onSizeChosen && engine->onSideChosen && engine->onCaptureAuthorization);

    engine->onSizeChosen(DisplaySize::larger);
    engine->onSideChosen(DisplaySide::left);
    EXPECT_EQ(defaults.string("display.size"), "larger");
    EXPECT_EQ(defaults.string("display.side"), "left");
    engine->onSideChosen(DisplaySide::right);
    EXPECT_EQ(defaults.string("display.side"), "right");

    struct Case {
        bool allowed;
        bool wasGranted;
        P after;
    };
    // A refusal reads as denied or revoked depending on the stored mark of an earlier grant; a
    // grant needs no such mark.
    const Case cases[] = {{false, false, P::denied}, {false, true, P::revoked}, {true, false, P::granted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "allowed " << c.allowed << " was granted " << c.wasGranted);
        // Each case starts without either mark; otherwise the asked mark left by the two refusals
        // would still be set in the granted case.
        for (const char* key :
             {HostPermissions::screenRecordingAskedKey, HostPermissions::screenRecordingWasGrantedKey})
            defaults.remove(key);
        launcher->permissions()->setScreenRecording(P::unknown);
        if (c.wasGranted) defaults.set(HostPermissions::screenRecordingWasGrantedKey, true);

        engine->onCaptureAuthorization(c.allowed);
        EXPECT_EQ(launcher->permissions()->screenRecording().value(), P::unknown) << "returns at once";
        rig.run();
        EXPECT_EQ(launcher->permissions()->screenRecording().value(), c.after);
        EXPECT_EQ(defaults.boolean(HostPermissions::screenRecordingAskedKey).value_or(false), !c.allowed);
        if (c.allowed) {
            EXPECT_TRUE(defaults.boolean(HostPermissions::screenRecordingWasGrantedKey).value_or(false));
        }
    }
}

// What the engine holds shows in the host status it sends the screen.
TEST_F(EngineLauncherTest, PermissionStatesReachTheEngineAfterEveryChange) {
    rig.start();
    rig.link();
    backend->captureAllowed = true;
    auto launcher = makeLauncher();
    // Following covers later changes, and the push sends the states already held. Input stays
    // unknown in the first status because nothing has asked for it yet.
    launcher->followPermissions();
    launcher->pushPermissions();
    rig.run();
    ASSERT_FALSE(rig.screen().statuses().empty());
    EXPECT_EQ(rig.screen().statuses().back(),
              HostStatus(P::granted, P::unknown, UpdateState::none, std::nullopt, std::nullopt));

    backend->postRequestAnswer = true;
    launcher->permissions()->requestInput();
    rig.run();
    EXPECT_EQ(rig.screen().statuses().back().input, P::granted) << "the value read after it was stored";
    EXPECT_EQ(rig.screen().statuses().back().screenRecording, P::granted);

    // Gone launcher: a later change pushes nothing and breaks nothing.
    const auto sent = rig.screen().statuses().size();
    std::weak_ptr<EngineLauncher> weak = launcher;
    // Held apart from the launcher, so that a change can still be made once the launcher is gone.
    auto permissions = launcher->permissions();
    launcher.reset();
    // Expiring here shows that following the permissions does not keep the launcher alive through
    // a reference of its own.
    EXPECT_TRUE(weak.expired());
    permissions->setScreenRecording(P::revoked);
    rig.run();
    EXPECT_EQ(rig.screen().statuses().size(), sent);
    EXPECT_EQ(rig.screen().statuses().back().screenRecording, P::granted);
}

TEST_F(EngineLauncherTest, TerminationStopsOnlyARunningEngine) {
    auto launcher = makeLauncher();
    launcher->willTerminate();
    EXPECT_TRUE(rig.sleeps.empty()) << "a stopped engine is left alone";

    rig.start(rig.options(), false);
    launcher->willTerminate();
    // The 200 ms pause is the trace of the engine's quit work, which makes the same pause in the
    // engine's own tests.
    EXPECT_EQ(rig.sleeps, std::vector<std::chrono::nanoseconds>{200ms});
}

} // namespace
} // namespace kestrion::test
