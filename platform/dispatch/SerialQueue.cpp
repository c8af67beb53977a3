#include "platform/dispatch/SerialQueue.h"

#include <future>
#include <pthread.h>

namespace kestrion {

void setCurrentThreadName(const std::string& name) {
    std::string cut = name.substr(0, 15);
    // Never end inside a multi-byte sequence.
    while (!cut.empty() && cut.size() < name.size() &&
           (static_cast<unsigned char>(name[cut.size()]) & 0xC0) == 0x80) {
        cut.pop_back();
    }
    pthread_setname_np(pthread_self(), cut.c_str());
}

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label)));
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] {
        setCurrentThreadName(label_);
        started.set_value(std::this_thread::get_id());
        run();
    });
    threadId_ = id.get();
}

SerialQueue::~SerialQueue() {
    std::map<Key, Task> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(tasks_);
    }
    wake_.notify_all();
    if (std::this_thread::get_id() == threadId_) {
        // Dropped by its own last task: the thread ends on its own.
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

void SerialQueue::enqueue(Clock::time_point due, Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.emplace(Key{due, nextOrder_++}, std::move(task));
    }
    wake_.notify_all();
}

void SerialQueue::async(Task task) { enqueue(Clock::now(), std::move(task)); }

bool SerialQueue::sync(Task task) {
    if (isCurrent()) return false;
    std::promise<void> done;
    auto finished = done.get_future();
    enqueue(Clock::now(), [&] {
        task();
        done.set_value();
    });
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
    }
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
        auto self = weakSelf.lock();
        auto again = weakFire.lock();
        if (!self || !again) return;
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled) return;
        }
        auto next = start + step * static_cast<Clock::rep>(n + 1);
        self->enqueue(next, [again, n] { (*again)(n + 1); });
    };
    // The chain of firings keeps the function alive; the handle only cancels.
    enqueue(start, [fire] { (*fire)(0); });
    return std::make_unique<SerialTimer>(state);
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == threadId_; }

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto it = tasks_.begin();
        const auto due = it->first.due;
        if (due > Clock::now()) {
            wake_.wait_until(lock, due);
            continue;
        }
        Task task = std::move(it->second);
        tasks_.erase(it);
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

namespace {

class SystemQueueFactory final : public QueueFactory {
public:
    std::shared_ptr<DispatchQueue> makeQueue(const std::string& label) override {
        return SerialQueue::create(label);
    }
};

} // namespace

QueueFactory& systemQueueFactory() {
    static SystemQueueFactory factory;
    return factory;
}

} // namespace kestrion
