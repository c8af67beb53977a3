#pragma once

#include "platform/clock/VirtualClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainExecutor.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <thread>

namespace kestrion {

class ManualQueue;

// One virtual timeline for every queue of a test: the engine queue, the log
// queue, the main thread. Nothing runs until the test drives it, and then tasks
// of all queues run on the test's thread in the order they fall due, the clock
// set to each task's due time. Other threads (a link's reader, say) may post at
// any time; their tasks wait for the next drive.
class ManualDispatcher final : public QueueFactory {
public:
    ManualDispatcher();
    ~ManualDispatcher() override;

    VirtualClock& clock() { return clock_; }
    std::shared_ptr<DispatchQueue> makeQueue(const std::string& label) override;
    std::shared_ptr<ManualQueue> queue(const std::string& label);
    MainExecutor& main();

    // Runs every task due now, including those they post for now. Returns how many ran.
    std::size_t runUntilIdle();
    // Moves the clock forward by `by`, running each task as its time comes.
    std::size_t advance(std::chrono::nanoseconds by);
    // Runs what is due now and waits (in real time, up to `limit`) for work that
    // another thread is expected to post; for tests with real sockets.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    std::size_t pending() const;
    // Due time of the earliest task, relative to now (zero when something is due).
    std::optional<std::chrono::nanoseconds> nextDue() const;

private:
    friend class ManualQueue;
    struct Key {
        std::chrono::nanoseconds due;
        std::uint64_t order;
        bool operator<(const Key& o) const { return due != o.due ? due < o.due : order < o.order; }
    };
    struct Entry {
        const ManualQueue* queue;
        Task task;
    };
    void enqueue(const ManualQueue* q, std::chrono::nanoseconds delay, Task task);
    bool runOne(std::chrono::nanoseconds limit);
    void forget(const ManualQueue* q);

    VirtualClock clock_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::map<Key, Entry> tasks_;
    std::uint64_t nextOrder_ = 0;
    std::thread::id driver_;
    // Tasks running now, of every queue.
    std::atomic<int> running_{0};
    std::shared_ptr<ManualQueue> mainQueue_;
    std::unique_ptr<MainExecutor> main_;
};

class ManualQueue final : public DispatchQueue, public std::enable_shared_from_this<ManualQueue> {
public:
    ManualQueue(ManualDispatcher& owner, std::string label);
    ~ManualQueue() override;
    const std::string& label() const override { return label_; }
    void async(Task task) override;
    // On the driving thread outside a task of this queue it runs at once; from
    // another thread it waits until the driver runs it.
    bool sync(Task task) override;
    void after(std::chrono::nanoseconds delay, Task task) override;
    std::unique_ptr<RepeatingTimer> repeating(std::chrono::nanoseconds first, std::chrono::nanoseconds interval,
                                              Task task) override;
    bool isCurrent() const override;
    bool confinesCaller() const override;

private:
    friend class ManualDispatcher;
    ManualDispatcher& owner_;
    std::string label_;
    std::atomic<int> running_{0};
    std::atomic<std::thread::id> runningThread_{};
};

} // namespace kestrion
