/*
 * Calls methods reserved for the main thread from a wrong and from a right thread, using one table
 * for both tests. In builds with KESTRION_CHECK_THREADS the wrong thread must end the process; in
 * others that test is skipped, while the right-thread test runs in both.
 */
#include "support/BridgeRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace kestrion::test {
namespace {

// Main-thread methods of the bridge and writers of the two models.
struct MainThreadCall {
    const char* name;
    std::function<void(BridgeRig&)> call;
};

const MainThreadCall mainThreadCalls[] = {
    {"a gesture of the bridge", [](BridgeRig& rig) { rig.bridge->menuOuvert(); }},
    {"the bridge's refresh", [](BridgeRig& rig) { rig.bridge->actualiser(); }},
    {"a writer of the presentation model", [](BridgeRig& rig) { rig.presentation->setAffichageEnEchec(true); }},
    {"a writer of the settings model", [](BridgeRig& rig) { rig.presentation->reglages().setMiseAJourAuto(false); }},
};

TEST(MainThreadCheck, AMainThreadMethodCalledOffTheMainThreadStopsTheCheckedBuild) {
#if defined(KESTRION_CHECK_THREADS)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const MainThreadCall& c : mainThreadCalls) {
        // The rig is built inside the statement, so it lives in the child process that dies and
        // each row starts from a new one.
        EXPECT_DEATH(
            {
                BridgeRig rig;
                rig.start();
                std::thread([&] { c.call(rig); }).join();
            },
            "a main-thread method ran on another thread")
            << c.name;
    }
#else
    GTEST_SKIP() << "the check is armed in the sanitizer build";
#endif
}

TEST(MainThreadCheck, TheSameCallsOnTheThreadThatDrainsTheManualMainRun) {
    BridgeRig rig;
    rig.start();
    for (const MainThreadCall& c : mainThreadCalls) c.call(rig);
    // The second pass runs as a task of the manual main queue; it waits there until rig.run()
    // drains it on this thread.
    rig.dispatcher.main().post([&] {
        for (const MainThreadCall& c : mainThreadCalls) c.call(rig);
    });
    rig.run();
    EXPECT_TRUE(rig.presentation->affichageEnEchec());
}

} // namespace
} // namespace kestrion::test
