#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace kestrion {

// A serial queue on one thread of its own, on the steady clock.
class SerialQueue final : public DispatchQueue, public std::enable_shared_from_this<SerialQueue> {
public:
    static std::shared_ptr<SerialQueue> create(std::string label);
    ~SerialQueue() override;

    const std::string& label() const override { return label_; }
    void async(Task task) override;
    bool sync(Task task) override;
    void after(std::chrono::nanoseconds delay, Task task) override;
    std::unique_ptr<RepeatingTimer> repeating(std::chrono::nanoseconds first, std::chrono::nanoseconds interval,
                                              Task task) override;
    bool isCurrent() const override;

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

private:
    explicit SerialQueue(std::string label);
    using Clock = std::chrono::steady_clock;
    struct Core;
    void enqueue(Clock::time_point due, Task task);

    std::string label_;
    // Shared with the thread, so that a queue dropped by its own last task
    // leaves the thread something valid to finish with.
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

// Sets the calling thread's OS name, cut to the 15 bytes Linux keeps (never
// inside a UTF-8 sequence).
void setCurrentThreadName(const std::string& name);

} // namespace kestrion
