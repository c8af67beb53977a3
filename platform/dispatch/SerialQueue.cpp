/*
 * Gives each queue a thread of its own that sleeps until the earliest task is due and runs tasks
 * one at a time. async(), sync(), after() and repeating() all go through enqueue(), which files
 * the task by due time, then posting order, and wakes the thread. The mutex, map and stop flag
 * live in a Core owned jointly by the queue object and the thread, so they survive when a task
 * drops the last reference to its own queue. Destruction discards the tasks not yet begun.
 */
#include "platform/dispatch/SerialQueue.h"

#include <future>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace kestrion {

void failOffQueue(const std::string& label) {
    std::fprintf(stderr, "kestrion: a method bound to the queue \"%s\" ran on another thread\n", label.c_str());
    std::abort();
}

void setCurrentThreadName(const std::string& name) {
    // Linux allows 15 bytes plus the terminator and rejects longer names, so "kestrion.journal",
    // 16 bytes, becomes "kestrion.journa".
    std::string cut = name.substr(0, 15);
    // Never end inside a multi-byte sequence.
    while (!cut.empty() && cut.size() < name.size() && (static_cast<unsigned char>(name[cut.size()]) & 0xC0) == 0x80) {
        cut.pop_back();
    }
    pthread_setname_np(pthread_self(), cut.c_str());
}

struct SerialQueue::Core {
    struct Key {
        Clock::time_point due;
        std::uint64_t order;
        bool operator<(const Key& o) const { return due != o.due ? due < o.due : order < o.order; }
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::map<Key, Task> tasks;
    std::uint64_t nextOrder = 0;
    bool stopping = false;
    std::atomic<std::thread::id> threadId{};

    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (tasks.empty()) {
                wake.wait(lock);
                continue;
            }
            auto it = tasks.begin();
            const auto due = it->first.due;
            if (due > Clock::now()) {
                // A new task also ends this wait, and the loop looks at the first key again: while
                // waiting for a task 50 ms away, one posted for 10 ms runs first.
                wake.wait_until(lock, due);
                continue;
            }
            Task task = std::move(it->second);
            tasks.erase(it);
            lock.unlock();
            task();
            // Destroys the captures before the lock is taken again, as their destructors may post
            // to this queue or drop it, and both need the mutex.
            task = nullptr;
            lock.lock();
        }
    }
};

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label)));
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), core_(std::make_shared<Core>()) {
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([core = core_, name = label_, &started] {
        setCurrentThreadName(name);
        core->threadId.store(std::this_thread::get_id());
        started.set_value();
        core->run();
    });
    // Waits until the thread has stored its id, so isCurrent() and the destructor can rely on it;
    // the promise borrowed by the thread also stays in scope until then.
    ready.wait();
}

SerialQueue::~SerialQueue() {
    // Outlives the locked block, so the discarded tasks are destroyed without the mutex held.
    std::map<Core::Key, Task> dropped;
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
        dropped.swap(core_->tasks);
    }
    core_->wake.notify_all();
    if (std::this_thread::get_id() == core_->threadId.load()) {
        // Dropped by its own last task: the thread ends on its own, holding the core.
        thread_.detach();
    } else if (thread_.joinable()) {
        // Waits for a task already under way to finish; from the queue's own thread this would be
        // a wait on itself.
        thread_.join();
    }
}

void SerialQueue::enqueue(Clock::time_point due, Task task) {
    {
        std::lock_guard lock(core_->mutex);
        // Once stopping, new tasks are silently discarded.
        if (core_->stopping) return;
        core_->tasks.emplace(Core::Key{due, core_->nextOrder++}, std::move(task));
    }
    core_->wake.notify_all();
}

// Due now rather than first in line: if a timer fell due at 10 ms while the queue was busy, a task
// posted at 20 ms runs after it.
void SerialQueue::async(Task task) { enqueue(Clock::now(), std::move(task)); }

bool SerialQueue::sync(Task task) {
    if (isCurrent()) return false;
    std::promise<void> done;
    auto finished = done.get_future();
    {
        std::lock_guard lock(core_->mutex);
        if (core_->stopping) return false;
    }
    // Borrows the task and the promise by reference, which works because the caller stays blocked
    // below until the task has run.
    enqueue(Clock::now(), [&] {
        task();
        done.set_value();
    });
    finished.wait();
    return true;
}

void SerialQueue::after(std::chrono::nanoseconds delay, Task task) {
    if (delay.count() < 0) delay = std::chrono::nanoseconds(0);
    enqueue(Clock::now() + std::chrono::duration_cast<Clock::duration>(delay), std::move(task));
}

namespace {

struct TimerState {
    std::mutex mutex;
    bool cancelled = false;
};

class SerialTimer final : public RepeatingTimer {
public:
    explicit SerialTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
    ~SerialTimer() override { cancel(); }
    void cancel() override {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
    }

private:
    std::shared_ptr<TimerState> state_;
};

} // namespace

std::unique_ptr<RepeatingTimer> SerialQueue::repeating(std::chrono::nanoseconds first,
                                                       std::chrono::nanoseconds interval, Task task) {
    auto state = std::make_shared<TimerState>();
    auto shared = std::make_shared<Task>(std::move(task));
    auto start = Clock::now() + std::chrono::duration_cast<Clock::duration>(first);
    auto step = std::chrono::duration_cast<Clock::duration>(interval);
    // At least one clock tick, since nextFiring() divides by the step.
    if (step.count() <= 0) step = Clock::duration(1);
    std::weak_ptr<SerialQueue> weakSelf = weak_from_this();
    auto fire = std::make_shared<std::function<void(std::uint64_t)>>();
    std::weak_ptr<std::function<void(std::uint64_t)>> weakFire = fire;
    *fire = [state, shared, start, step, weakSelf, weakFire](std::uint64_t n) {
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled) return;
        }
        (*shared)();
        // The timer does not keep its queue alive: once the queue is gone, the chain of firings
        // ends here.
        auto self = weakSelf.lock();
        auto again = weakFire.lock();
        if (!self || !again) return;
        {
            std::lock_guard lock(state->mutex);
            // Checked again because the task may have cancelled its own timer, or another thread
            // may have done so meanwhile.
            if (state->cancelled) return;
        }
        // The task's own running time counts: with a 20 ms step, a firing 0 that takes 70 ms is
        // followed by firing 70 / 20 + 1 = 4, due at 80 ms.
        const auto following = nextFiring(static_cast<std::int64_t>(n), start.time_since_epoch(), step,
                                          Clock::now().time_since_epoch());
        self->enqueue(start + step * following,
                      [again, following] { (*again)(static_cast<std::uint64_t>(following)); });
    };
    // The chain of firings keeps the function alive; the handle only cancels.
    enqueue(start, [fire] { (*fire)(0); });
    return std::make_unique<SerialTimer>(state);
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == core_->threadId.load(); }

namespace {

class SystemQueueFactory final : public QueueFactory {
public:
    std::shared_ptr<DispatchQueue> makeQueue(const std::string& label) override { return SerialQueue::create(label); }
};

} // namespace

QueueFactory& systemQueueFactory() {
    // Built on the first call, which the language makes thread-safe. Each makeQueue() starts a new
    // thread, even for a label already in use.
    static SystemQueueFactory factory;
    return factory;
}

} // namespace kestrion
