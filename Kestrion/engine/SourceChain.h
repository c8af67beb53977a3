#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrion {

// Runs the frame source's operations (start, stop, stop-and-release) one after
// the other, in the order the engine issued them, while the engine queue goes
// on. Each operation calls `finished`, from any thread, when it is over; only
// then does the next one begin.
class SourceChain final : public std::enable_shared_from_this<SourceChain> {
public:
    using Operation = std::function<void(std::function<void()> finished)>;

    // `queue` is where each operation begins.
    static std::shared_ptr<SourceChain> create(std::shared_ptr<DispatchQueue> queue);

    void append(Operation operation);
    // Operations waiting or under way.
    std::size_t pending() const;

    SourceChain(const SourceChain&) = delete;
    SourceChain& operator=(const SourceChain&) = delete;

private:
    explicit SourceChain(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}
    void runNext();
    void finishedOne();

    std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::deque<Operation> waiting_;
    bool busy_ = false;
};

} // namespace kestrion
