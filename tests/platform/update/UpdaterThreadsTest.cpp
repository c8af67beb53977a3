/*
 * Runs the updater with the system queues, the system clock and a real main loop, where the timing
 * is no longer under the test's control. One test follows an update from the check to the
 * installation and has the window end the loop; the other drops the updater while the server is
 * stalling. Both rely on waiting for an actual event instead of sleeping for a guessed time.
 */
#include "platform/update/Updater.h"

#include "RecordingUpdaterPeers.h"
#include "UpdateRig.h"

#include "platform/clock/Clock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainExecutor.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrion {
namespace {

// On the program's real queues: the work queue's thread and a main loop.
TEST(UpdaterThreads, ACheckOnRealQueuesReachesTheWindowOnTheMainThread) {
    testing::UpdateRig rig;
    rig.publish({});
    RunLoopExecutor main;
    MemoryDefaults defaults;
    auto delegate = std::make_shared<testing::RecordingUpdaterDelegate>();
    auto window = std::make_shared<testing::RecordingUserDriver>();
    auto updater = Updater::create(rig.configuration(), systemQueueFactory(), main, defaults, systemClock());
    updater->setDelegate(delegate);
    updater->setUserDriver(window);
    ASSERT_FALSE(updater->start());
    bool onMain = false;
    // Stands in for a person who accepts at once, and passes every call on to the recording
    // window. It ends the main loop at each final outcome, be it ready, up to date or error;
    // otherwise main.run() would never return and a failure would show up as a hang.
    struct Quitting final : UpdateUserDriver {
        RunLoopExecutor& main;
        bool& onMain;
        std::shared_ptr<testing::RecordingUserDriver> inner;
        Quitting(RunLoopExecutor& m, bool& o, std::shared_ptr<testing::RecordingUserDriver> i)
            : main(m), onMain(o), inner(std::move(i)) {}
        void showUpdateFound(const UpdateItem& i, const UserUpdateState& s,
                             std::function<void(UpdateChoice)> r) override {
            // The recorder has to receive the reply callback before answer() can use it, so these
            // two lines can't be swapped.
            inner->showUpdateFound(i, s, std::move(r));
            inner->answer(UpdateChoice::install);
        }
        void showDownloading(const UpdateItem& i) override { inner->showDownloading(i); }
        void showReadyToInstall(const UpdateItem& i) override {
            onMain = main.isMainThread();
            inner->showReadyToInstall(i);
            main.quit();
        }
        void showUpToDate(const std::string& v) override {
            inner->showUpToDate(v);
            main.quit();
        }
        void showError(const UpdateError& e) override {
            inner->showError(e);
            main.quit();
        }
    };
    updater->setUserDriver(std::make_shared<Quitting>(main, onMain, window));
    // Posted, so that the check begins on the main thread once the loop is running.
    main.post([&] { updater->checkForUpdates(); });
    main.run();
    EXPECT_TRUE(onMain);
    EXPECT_EQ(window->shown, (std::vector<std::string>{"found 1.1 (110)", "downloading", "ready 1.1 (110)"}));
    EXPECT_TRUE(updater->installAtQuit());
    EXPECT_EQ(rig.installedProgram(), "v2");
}

// A feed that never answers must not hold up the quit: dropping the updater
// ends the transfer under way.
TEST(UpdaterThreads, DroppingTheUpdaterEndsATransferUnderWay) {
    testing::UpdateRig rig;
    testing::HttpsTestServer::Answer stall;
    stall.stall = true;
    rig.server.serve("/feed.json", stall);
    RunLoopExecutor main;
    MemoryDefaults defaults;
    auto updater = Updater::create(rig.configuration(), systemQueueFactory(), main, defaults, systemClock());
    ASSERT_FALSE(updater->start());
    // The wait that follows makes sure the request has reached the server; without it the updater
    // could be dropped before there was a transfer to end.
    updater->checkForUpdates();
    while (rig.server.requests("/feed.json") == 0) std::this_thread::yield();
    updater.reset(); // returns once the work queue has let go
    main.drain();    // the cancelled answer finds nobody
    // Getting here is the result: a transfer that wasn't ended would block the reset above.
    SUCCEED();
}

} // namespace
} // namespace kestrion
