#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kestrion {

// Reports a main-thread method called on another thread, and aborts.
[[noreturn]] void failOffMain();

// The main thread's task facility: the application's event loop, a run loop of
// our own in tools, the manual dispatcher in tests.
class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    virtual void post(Task task) = 0;
    // The process has one main thread: the one that made the latest executor, or
    // the one inside a run loop's run() (the driving thread of a manual one).
    static bool isMainThread();

protected:
    // The constructing thread becomes the main one.
    MainExecutor();
    // Makes the calling thread the main one; returns the one it was.
    static std::thread::id becomeMainThread();
    static void restoreMainThread(std::thread::id previous);
};

// Called at the top of a main-thread method. Armed like assertOnQueue: in the
// checked build a call from another thread stops the process.
inline void assertOnMain() {
#if defined(KESTRION_CHECK_THREADS)
    if (!MainExecutor::isMainThread()) failOffMain();
#endif
}

// A main loop for tools and headless runs: run() on the thread that is to be the
// main one, until quit().
class RunLoopExecutor final : public MainExecutor {
public:
    RunLoopExecutor();
    void post(Task task) override;
    void run();
    void quit();
    // Runs what is queued now, without waiting for more; for tests and shutdown.
    void drain();

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool quit_ = false;
};

} // namespace kestrion
