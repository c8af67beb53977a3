/*
 * Wraps a dispatch queue so that tests can see which repeating timers were armed and count their
 * firings. Tasks and timers run on the inner queue, which also answers the identity questions.
 * Only repeating() leaves a record; one-shot delays pass through unrecorded, and records stay
 * after their timer is gone.
 */
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrion::test {

// Passes everything to another queue and notes the repeating timers armed on
// it, with how often each has fired.
class RecordingQueue final : public DispatchQueue {
public:
    struct Timer {
        std::chrono::nanoseconds first;
        std::chrono::nanoseconds interval;
        std::shared_ptr<std::atomic<int>> fires;
    };

    explicit RecordingQueue(std::shared_ptr<DispatchQueue> inner) : inner_(std::move(inner)) {}
    const std::string& label() const override { return inner_->label(); }
    void async(Task task) override { inner_->async(std::move(task)); }
    bool sync(Task task) override { return inner_->sync(std::move(task)); }
    void after(std::chrono::nanoseconds delay, Task task) override { inner_->after(delay, std::move(task)); }
    std::unique_ptr<RepeatingTimer> repeating(std::chrono::nanoseconds first, std::chrono::nanoseconds interval,
                                              Task task) override {
        // Shared by the record and the timer's task, so the count can still be read after the
        // timer is destroyed.
        auto fires = std::make_shared<std::atomic<int>>(0);
        {
            std::lock_guard lock(mutex_);
            timers_.push_back({first, interval, fires});
        }
        return inner_->repeating(first, interval, [fires, task = std::move(task)] {
            // Counted before the task runs, so the task already sees its own firing.
            ++*fires;
            task();
        });
    }
    bool isCurrent() const override { return inner_->isCurrent(); }
    bool confinesCaller() const override { return inner_->confinesCaller(); }

    std::vector<Timer> timers() const {
        std::lock_guard lock(mutex_);
        // The list is a copy but the counters are shared: a Timer taken earlier keeps counting up.
        return timers_;
    }

private:
    std::shared_ptr<DispatchQueue> inner_;
    mutable std::mutex mutex_;
    std::vector<Timer> timers_;
};

} // namespace kestrion::test
