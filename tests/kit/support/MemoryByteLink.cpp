/*
 * Implements the link as recorded state behind one mutex. Sends are stored while the link is open,
 * and the test side passes bytes or an ending to the handlers given to open(). While it is not
 * open, both directions are dropped. close() discards the handlers silently, whereas
 * endFromFarSide() reports its reason to the close handler.
 */
#include "kit/support/MemoryByteLink.h"

#include <utility>

namespace kestrion::testing {

std::size_t MemoryByteLink::pendingBytes() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void MemoryByteLink::open(DataHandler onData, CloseHandler onClosed) {
    std::lock_guard lock(mutex_);
    ++opens_;
    open_ = true;
    onData_ = std::move(onData);
    onClosed_ = std::move(onClosed);
}

void MemoryByteLink::send(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    sends_.push_back(std::move(bytes));
}

void MemoryByteLink::close() {
    std::lock_guard lock(mutex_);
    // Repeated calls count too; an end from the far side does not.
    ++closes_;
    open_ = false;
    onData_ = nullptr;
    onClosed_ = nullptr;
}

void MemoryByteLink::deliver(std::vector<std::uint8_t> bytes) {
    DataHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        // Copied under the lock but called after it, because the handler may call send() or
        // close() on this link and the mutex is not recursive.
        handler = onData_;
    }
    if (handler) handler(std::move(bytes));
}

void MemoryByteLink::endFromFarSide(const std::string& reason) {
    CloseHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        open_ = false;
        // Taking the handler out and clearing open_ first means a second call reports nothing,
        // even from inside the handler.
        handler = std::exchange(onClosed_, nullptr);
        onData_ = nullptr;
    }
    if (handler) handler(reason);
}

std::vector<std::uint8_t> MemoryByteLink::sentBytes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> all;
    for (const auto& chunk : sends_) all.insert(all.end(), chunk.begin(), chunk.end());
    return all;
}

std::vector<std::vector<std::uint8_t>> MemoryByteLink::sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
}

void MemoryByteLink::clearSent() {
    std::lock_guard lock(mutex_);
    sends_.clear();
}

void MemoryByteLink::setPendingBytes(std::size_t n) {
    std::lock_guard lock(mutex_);
    pending_ = n;
}

int MemoryByteLink::openCount() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

int MemoryByteLink::closeCount() const {
    std::lock_guard lock(mutex_);
    return closes_;
}

bool MemoryByteLink::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

} // namespace kestrion::testing
