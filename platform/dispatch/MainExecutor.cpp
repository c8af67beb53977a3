/*
 * Keeps one process-wide record of which thread counts as main, and runs posted tasks in posting
 * order. post() and quit() change the state under the mutex, then wake run(), which sleeps while
 * the deque is empty. run() claims the main role on entry and hands it back to the previous holder
 * on return.
 */
#include "platform/dispatch/MainExecutor.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kestrion {

namespace {

// The thread that started the process until an executor claims one.
std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};

} // namespace

void failOffMain() {
    std::fprintf(stderr, "kestrion: a main-thread method ran on another thread\n");
    std::abort();
}

MainExecutor::MainExecutor() { becomeMainThread(); }

bool MainExecutor::isMainThread() { return mainThread.load() == std::this_thread::get_id(); }

std::thread::id MainExecutor::becomeMainThread() { return mainThread.exchange(std::this_thread::get_id()); }

void MainExecutor::restoreMainThread(std::thread::id previous) { mainThread.store(previous); }

RunLoopExecutor::RunLoopExecutor() = default;

void RunLoopExecutor::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void RunLoopExecutor::run() {
    const std::thread::id previous = becomeMainThread();
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        // Unlocked while the task runs, so the task can itself call post() or quit() without
        // deadlocking.
        lock.unlock();
        task();
        lock.lock();
    }
    lock.unlock();
    restoreMainThread(previous);
}

void RunLoopExecutor::quit() {
    {
        std::lock_guard lock(mutex_);
        // Tasks still queued stay there for drain(). The flag is never cleared, so a later run()
        // returns at once.
        quit_ = true;
    }
    wake_.notify_all();
}

void RunLoopExecutor::drain() {
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

} // namespace kestrion
