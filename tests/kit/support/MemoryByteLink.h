#pragma once

#include "kit/ByteLink.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kestrion::testing {

// A byte link held in memory: the test plays the far end, delivering chunks
// and a close, and reads back what was sent. Callbacks run on the caller's thread.
class MemoryByteLink final : public ByteLink {
public:
    explicit MemoryByteLink(LinkKind kind = LinkKind::cable, bool authenticated = true)
        : kind_(kind), authenticated_(authenticated) {}

    LinkKind kind() const override { return kind_; }
    std::size_t pendingBytes() const override;
    bool isAuthenticated() const override { return authenticated_; }
    void open(DataHandler onData, CloseHandler onClosed) override;
    void send(std::vector<std::uint8_t> bytes) override;
    void close() override;

    // The far end: a chunk arrives, or the link ends by itself.
    void deliver(std::vector<std::uint8_t> bytes);
    void endFromFarSide(const std::string& reason);

    // Everything sent so far, and each send() as it came.
    std::vector<std::uint8_t> sentBytes() const;
    std::vector<std::vector<std::uint8_t>> sends() const;
    void clearSent();
    void setPendingBytes(std::size_t n);

    int openCount() const;
    int closeCount() const;
    bool isOpen() const;

private:
    LinkKind kind_;
    bool authenticated_;
    mutable std::mutex mutex_;
    DataHandler onData_;
    CloseHandler onClosed_;
    std::vector<std::vector<std::uint8_t>> sends_;
    std::size_t pending_ = 0;
    int opens_ = 0;
    int closes_ = 0;
    bool open_ = false;
};

} // namespace kestrion::testing
