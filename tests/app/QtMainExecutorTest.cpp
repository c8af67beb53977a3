// The main thread's executor on Qt's event loop: on the application object, or
// bound to an object whose tasks go with it.
#include "Kestrion/app/QtMainExecutor.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace kestrion {
namespace {

class QtMainExecutorTest : public ::testing::Test {
protected:
    // Runs every task posted so far.
    static void drain() { QCoreApplication::sendPostedEvents(); }

    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    std::vector<int> ran;
};

TEST_F(QtMainExecutorTest, TasksRunLaterOnTheLoopInTheOrderPosted) {
    QtMainExecutor main;
    for (int i = 1; i <= 3; ++i) main.post([this, i] { ran.push_back(i); });
    EXPECT_TRUE(ran.empty()) << "posting runs nothing at once";
    drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(QtMainExecutorTest, ABoundExecutorDropsTheTasksOfAGoneObject) {
    auto object = std::make_unique<QObject>();
    QtMainExecutor bound(object.get());
    bound.post([this] { ran.push_back(1); });
    drain();
    bound.post([this] { ran.push_back(2); }); // queued, then its object goes
    object.reset();
    bound.post([this] { ran.push_back(3); }); // posted once it is gone
    drain();
    EXPECT_EQ(ran, std::vector<int>{1});
}

TEST_F(QtMainExecutorTest, ATaskPostedFromAnotherThreadRunsOnTheMainThread) {
    QtMainExecutor main;
    bool mainSeenFromThread = true;
    bool mainSeenFromTask = false;
    std::thread other([&] {
        mainSeenFromThread = main.isMainThread();
        main.post([&] { mainSeenFromTask = main.isMainThread(); });
    });
    other.join();
    EXPECT_FALSE(mainSeenFromThread);
    drain();
    EXPECT_TRUE(mainSeenFromTask);
    EXPECT_TRUE(main.isMainThread());
}

} // namespace
} // namespace kestrion
