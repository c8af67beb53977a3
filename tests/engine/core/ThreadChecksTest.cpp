/*
 * Checks that methods tied to a serial queue stop the process when called from another thread, and
 * run normally on their own queue. With KESTRION_CHECK_THREADS defined, the first test goes
 * through a table of off-queue calls and expects each to die with a message naming the queue;
 * otherwise it is skipped. The second makes its calls inside sync() and runs in either build.
 */
#include "Kestrion/engine/BonjourFinder.h"
#include "Kestrion/engine/CableDiscovery.h"
#include "Kestrion/pipeline/InputInjector.h"
#include "Kestrion/pipeline/LineLog.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrion {
namespace {

struct NoLines final : LineLog {
    void write(const std::string&) override {}
};

#if defined(KESTRION_CHECK_THREADS)
// Each case makes its object bound to a serial queue of its own and calls one of
// its queue-bound methods from the test's thread, which is not that queue's.
struct OffQueueCall {
    // Also the queue name looked for in the death message, so it must match the name given to
    // SerialQueue::create.
    const char* label;
    std::function<void()> call;
};

const OffQueueCall offQueueCalls[] = {
    {"kestrion.moteur",
     [] {
         // Declared before the object they are passed to, so they are destroyed after it.
         MemoryDefaults defaults;
         NoLines lines;
         auto queue = SerialQueue::create("kestrion.moteur");
         auto cable = std::make_shared<CableDiscovery>(queue, std::nullopt, systemClock(), lines, defaults);
         cable->noteRefusal(7, systemClock().now());
     }},
    {"kestrion.moteur",
     [] {
         MemoryDefaults defaults;
         NoLines lines;
         auto queue = SerialQueue::create("kestrion.moteur");
         auto cable = std::make_shared<CableDiscovery>(queue, std::nullopt, systemClock(), lines, defaults);
         cable->deviceAttached(7, "serial");
     }},
    {"kestrion.bonjour",
     [] {
         struct OneQueue final : QueueFactory {
             // Ignores the requested name, so any queue the finder asks for carries the expected
             // label.
             std::shared_ptr<DispatchQueue> makeQueue(const std::string&) override {
                 return SerialQueue::create("kestrion.bonjour");
             }
         } queues;
         NoLines lines;
         auto finder = BonjourFinder::create(nullptr, queues, lines);
         finder->resultsChanged({});
     }},
    {"kestrion.input",
     [] {
         InputInjector::Environment environment;
         environment.queue = SerialQueue::create("kestrion.input");
         InputInjector injector(InputInjector::Mode::inactive, environment);
         injector.interruptGesture(std::nullopt);
     }},
};
#endif

TEST(QueueCheck, AQueueBoundMethodCalledFromAnotherThreadStopsTheCheckedBuild) {
#if defined(KESTRION_CHECK_THREADS)
    // In this style the child process runs the test binary afresh instead of only forking, which
    // matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const OffQueueCall& c : offQueueCalls) {
        EXPECT_DEATH(c.call(), std::string("bound to the queue \"") + c.label + "\" ran on another thread") << c.label;
    }
#else
    GTEST_SKIP() << "the check is armed in the sanitizer build";
#endif
}

TEST(QueueCheck, TheSameMethodsOnTheirQueueRun) {
    MemoryDefaults defaults;
    NoLines lines;
    auto engine = SerialQueue::create("kestrion.moteur");
    auto cable = std::make_shared<CableDiscovery>(engine, std::nullopt, systemClock(), lines, defaults);
    InputInjector::Environment environment;
    environment.queue = engine;
    // Both objects are bound to the same queue, so one block can call them all.
    InputInjector injector(InputInjector::Mode::inactive, environment);
    bool ran = false;
    // The block has finished when sync() returns, so the locals it captures by reference are still
    // alive and ran can be read afterwards.
    ASSERT_TRUE(engine->sync([&] {
        cable->deviceDetached(7);
        cable->noteRefusal(7, systemClock().now());
        injector.interruptGesture(std::nullopt);
        ran = true;
    }));
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace kestrion
