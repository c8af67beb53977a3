#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kestrion {

// The main thread's task facility: the application's event loop, a run loop of
// our own in tools, the manual dispatcher in tests.
class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    virtual void post(Task task) = 0;
    virtual bool isMainThread() const = 0;
};

// A main loop for tools and headless runs: run() on the thread that is to be the
// main one, until quit().
class RunLoopExecutor final : public MainExecutor {
public:
    RunLoopExecutor();
    void post(Task task) override;
    bool isMainThread() const override;
    void run();
    void quit();
    // Runs what is queued now, without waiting for more; for tests and shutdown.
    void drain();

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool quit_ = false;
    std::thread::id owner_;
};

} // namespace kestrion
