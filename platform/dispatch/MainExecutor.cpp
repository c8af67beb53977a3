/*
 * Runs posted tasks one by one, in posting order, on the thread that calls run() or drain(). The
 * mutex guards the queue, the quit flag and the owner, and is released while a task runs, so a
 * task may itself post or quit.
 */
#include "platform/dispatch/MainExecutor.h"

namespace kestrion {

// The creating thread counts as the main one until run() claims that role for its caller.
RunLoopExecutor::RunLoopExecutor() : owner_(std::this_thread::get_id()) {}

void RunLoopExecutor::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

bool RunLoopExecutor::isMainThread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == owner_;
}

void RunLoopExecutor::run() {
    {
        std::lock_guard lock(mutex_);
        owner_ = std::this_thread::get_id();
    }
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

void RunLoopExecutor::quit() {
    {
        std::lock_guard lock(mutex_);
        // Tasks still queued stay there; drain() can run them afterwards.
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
