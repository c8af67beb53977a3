/*
 * Simulates several serial queues on one virtual clock. Every post ends in enqueue(), which files
 * the task in a single map sorted by due time and then posting order; runOne() takes the first
 * entry, moves the clock to its due time and runs it on the calling thread. runUntilIdle(),
 * advance() and runUntil() are loops around runOne(). The mutex guards the map and is never held
 * while a task runs, so tasks may post, cancel timers or drop queues.
 */
#include "platform/dispatch/ManualDispatcher.h"

#include <future>

namespace kestrion {

namespace {

class ManualMain final : public MainExecutor {
public:
    explicit ManualMain(std::shared_ptr<ManualQueue> q) : queue_(std::move(q)) {}
    void post(Task task) override { queue_->async(std::move(task)); }

private:
    std::shared_ptr<ManualQueue> queue_;
};

struct ManualTimerState {
    std::mutex mutex;
    bool cancelled = false;
};

// Cancelling only raises a flag: the firing already queued stays counted in pending() until it
// comes due, then returns without running the task.
class ManualTimer final : public RepeatingTimer {
public:
    explicit ManualTimer(std::shared_ptr<ManualTimerState> s) : state_(std::move(s)) {}
    ~ManualTimer() override { cancel(); }
    void cancel() override {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
    }

private:
    std::shared_ptr<ManualTimerState> state_;
};

} // namespace

// The constructing thread becomes the driver, and building ManualMain also claims the main-thread
// role for it.
ManualDispatcher::ManualDispatcher() : driver_(std::this_thread::get_id()) {
    mainQueue_ = std::make_shared<ManualQueue>(*this, "main");
    main_ = std::make_unique<ManualMain>(mainQueue_);
}

ManualDispatcher::~ManualDispatcher() {
    // Declared outside the locked block so the tasks die after the unlock: one may hold the last
    // reference to a queue, whose destructor calls forget() and takes the same mutex.
    std::map<Key, Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
    }
}

std::shared_ptr<DispatchQueue> ManualDispatcher::makeQueue(const std::string& label) { return queue(label); }

std::shared_ptr<ManualQueue> ManualDispatcher::queue(const std::string& label) {
    return std::make_shared<ManualQueue>(*this, label);
}

MainExecutor& ManualDispatcher::main() { return *main_; }

void ManualDispatcher::enqueue(const ManualQueue* q, std::chrono::nanoseconds delay, Task task) {
    if (delay.count() < 0) delay = std::chrono::nanoseconds(0);
    {
        std::lock_guard lock(mutex_);
        // The counter breaks ties: two tasks due at 5 ms run in the order they were posted.
        tasks_.emplace(Key{clock_.elapsed() + delay, nextOrder_++}, Entry{q, std::move(task)});
    }
    posted_.notify_all();
}

void ManualDispatcher::forget(const ManualQueue* q) {
    // Declared before the lock, hence destroyed after it is released: a task's captures may own
    // another queue, whose destructor would lock again.
    std::vector<Task> dropped;
    std::lock_guard lock(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->second.queue == q) {
            dropped.push_back(std::move(it->second.task));
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

bool ManualDispatcher::runOne(std::chrono::nanoseconds limit) {
    Entry entry{nullptr, nullptr};
    std::shared_ptr<ManualQueue> keep;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return false;
        auto it = tasks_.begin();
        if (it->first.due > limit) return false;
        auto now = clock_.elapsed();
        // The clock only moves forward. With the clock at 0 and a task due at 30 ms, advance(100
        // ms) lets the task read 30 ms, then leaves the clock at 100 ms.
        if (it->first.due > now) clock_.advance(it->first.due - now);
        entry = std::move(it->second);
        tasks_.erase(it);
    }
    auto* q = const_cast<ManualQueue*>(entry.queue);
    // Holds the queue while its task runs, because the task may drop the last other reference to
    // it.
    keep = q->weak_from_this().lock();
    q->running_.fetch_add(1);
    running_.fetch_add(1);
    auto previous = q->runningThread_.exchange(std::this_thread::get_id());
    entry.task();
    // The captures are destroyed while the queue still counts as running, so their destructors
    // also see isCurrent() as true.
    entry.task = nullptr;
    q->runningThread_.store(previous);
    running_.fetch_sub(1);
    q->running_.fetch_sub(1);
    return true;
}

std::size_t ManualDispatcher::runUntilIdle() {
    std::size_t n = 0;
    while (runOne(clock_.elapsed())) ++n;
    return n;
}

std::size_t ManualDispatcher::advance(std::chrono::nanoseconds by) {
    auto target = clock_.elapsed() + by;
    std::size_t n = 0;
    while (runOne(target)) ++n;
    auto now = clock_.elapsed();
    // A task may have moved the clock past the target itself, so only a remaining gap is added.
    if (target > now) clock_.advance(target - now);
    n += runUntilIdle();
    return n;
}

bool ManualDispatcher::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        runUntilIdle();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        bool due = !tasks_.empty() && tasks_.begin()->first.due <= clock_.elapsed();
        if (!due) {
            // Sleeps in slices of at most 20 ms, so done() is asked again even when another thread
            // changes its state without posting. Only real time passes here: a task due later on
            // the virtual clock stays queued. At the deadline the due tasks run one last time
            // before done() decides the result.
            if (posted_.wait_until(
                    lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= deadline) {
                lock.unlock();
                runUntilIdle();
                return done();
            }
        }
    }
}

std::size_t ManualDispatcher::pending() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

std::optional<std::chrono::nanoseconds> ManualDispatcher::nextDue() const {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return std::nullopt;
    auto d = tasks_.begin()->first.due - clock_.elapsed();
    return d.count() < 0 ? std::chrono::nanoseconds(0) : d;
}

// Keeps a plain reference to the dispatcher, and the destructor calls back into it, so a queue
// must not outlive its dispatcher.
ManualQueue::ManualQueue(ManualDispatcher& owner, std::string label) : owner_(owner), label_(std::move(label)) {}

ManualQueue::~ManualQueue() { owner_.forget(this); }

void ManualQueue::async(Task task) { owner_.enqueue(this, std::chrono::nanoseconds(0), std::move(task)); }

bool ManualQueue::sync(Task task) {
    if (isCurrent()) return false;
    // The driver cannot wait for itself, so the task runs inline, ahead of anything already queued
    // here. The previous thread id is put back afterwards.
    if (std::this_thread::get_id() == owner_.driver_) {
        running_.fetch_add(1);
        auto previous = runningThread_.exchange(std::this_thread::get_id());
        task();
        runningThread_.store(previous);
        running_.fetch_sub(1);
        return true;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    owner_.enqueue(this, std::chrono::nanoseconds(0), [&] {
        task();
        done.set_value();
    });
    finished.wait();
    return true;
}

void ManualQueue::after(std::chrono::nanoseconds delay, Task task) { owner_.enqueue(this, delay, std::move(task)); }

std::unique_ptr<RepeatingTimer> ManualQueue::repeating(std::chrono::nanoseconds first,
                                                       std::chrono::nanoseconds interval, Task task) {
    auto state = std::make_shared<ManualTimerState>();
    auto shared = std::make_shared<Task>(std::move(task));
    // At least 1 ns, since nextFiring() divides by the interval.
    if (interval.count() <= 0) interval = std::chrono::nanoseconds(1);
    auto start = owner_.clock_.elapsed() + first;
    std::weak_ptr<ManualQueue> weakSelf = weak_from_this();
    auto fire = std::make_shared<std::function<void(std::uint64_t)>>();
    // The function captures this pointer to itself; a strong one would form a cycle and never be
    // freed.
    std::weak_ptr<std::function<void(std::uint64_t)>> weakFire = fire;
    *fire = [state, shared, start, interval, weakSelf, weakFire](std::uint64_t n) {
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled) return;
        }
        (*shared)();
        auto self = weakSelf.lock();
        auto again = weakFire.lock();
        if (!self || !again) return;
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled) return;
        }
        const auto now = self->owner_.clock_.elapsed();
        // Due times stay on the grid of start and interval. With start 10 ms, interval 10 ms and
        // firing 0 ending at 35 ms, the next index is (35 - 10) / 10 + 1 = 3, due at 40 ms;
        // firings 1 and 2 are skipped.
        const auto following = nextFiring(static_cast<std::int64_t>(n), start, interval, now);
        self->after(start + interval * following - now,
                    [again, following] { (*again)(static_cast<std::uint64_t>(following)); });
    };
    after(first, [fire] { (*fire)(0); });
    return std::make_unique<ManualTimer>(state);
}

bool ManualQueue::confinesCaller() const {
    if (isCurrent()) return true;
    // Between tasks the driver may touch any queue's state; while some queue's task runs, only
    // that queue's own check passes.
    return std::this_thread::get_id() == owner_.driver_ && owner_.running_.load() == 0;
}

bool ManualQueue::isCurrent() const {
    return running_.load() > 0 && runningThread_.load() == std::this_thread::get_id();
}

} // namespace kestrion
