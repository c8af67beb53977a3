#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrion {

using Task = std::function<void()>;

// Reports a queue-bound method called off its queue, and aborts.
[[noreturn]] void failOffQueue(const std::string& label);

// A repeating timer registered on a queue. Dropping the handle cancels it; a
// firing already under way finishes, no later one starts.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    virtual void cancel() = 0;
};

// A serial queue: tasks run one at a time, in the order they became due.
// Timers have no leeway: a timer armed for t fires at t (or as soon after as the
// queue is free), and a repeating timer's n-th firing is due at first + n·interval.
// Firings missed while the queue was busy are not delivered in a burst: one late
// firing runs when the queue is free, and the next is the first one due after it.
class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;

    virtual const std::string& label() const = 0;
    virtual void async(Task task) = 0;
    // Runs the task on the queue and waits for it. Called from the queue's own
    // thread it would deadlock, so it refuses and returns false without running.
    virtual bool sync(Task task) = 0;
    virtual void after(std::chrono::nanoseconds delay, Task task) = 0;
    virtual std::unique_ptr<RepeatingTimer> repeating(std::chrono::nanoseconds first, std::chrono::nanoseconds interval,
                                                      Task task) = 0;
    // True while the calling thread is running one of this queue's tasks.
    virtual bool isCurrent() const = 0;
    // Whether the caller may touch what this queue confines: its own tasks, and
    // for a manual queue the driving thread between tasks too (it is then the
    // only thread that runs any queue's work).
    virtual bool confinesCaller() const { return isCurrent(); }
};

// Called at the top of a method bound to a queue. Armed in the checked build
// (KESTRION_CHECK_THREADS, with the sanitizers): a call from another thread
// stops the process with the queue's name.
inline void assertOnQueue(const DispatchQueue& queue) {
#if defined(KESTRION_CHECK_THREADS)
    if (!queue.confinesCaller()) failOffQueue(queue.label());
#else
    (void)queue;
#endif
}

// The index of the firing that follows firing `fired` of a timer started at
// `start`: the first one due after `now`, never an earlier one.
template <typename Duration> std::int64_t nextFiring(std::int64_t fired, Duration start, Duration step, Duration now) {
    std::int64_t next = fired + 1;
    if (now >= start + step * next) next = (now - start) / step + 1;
    return next;
}

// Makes the named queues an object needs ("kestrion.journal", "kestrion.bonjour", …).
class QueueFactory {
public:
    virtual ~QueueFactory() = default;
    virtual std::shared_ptr<DispatchQueue> makeQueue(const std::string& label) = 0;
};

// Real serial queues, one thread each.
QueueFactory& systemQueueFactory();

} // namespace kestrion
