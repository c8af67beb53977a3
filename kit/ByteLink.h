#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/LinkKind.h"

namespace kestrion {

// One ordered byte stream between host and screen. Shared by its owner and the
// peer connection, so it lives behind a std::shared_ptr.
class ByteLink {
public:
    // One received chunk, never empty, in arrival order.
    using DataHandler = std::function<void(std::vector<std::uint8_t> bytes)>;
    // Why the link ended by itself; called at most once.
    using CloseHandler = std::function<void(const std::string& reason)>;

    virtual ~ByteLink() = default;

    // Cable or Wi-Fi, fixed at creation.
    virtual LinkKind kind() const = 0;
    // Bytes handed to send() whose writing has not completed; any thread.
    virtual std::size_t pendingBytes() const = 0;
    // Whether the other end counts as proven (by the cable or the pre-shared key).
    virtual bool isAuthenticated() const = 0;

    // Starts delivery. onClosed runs at most once, only when the link ends by itself.
    virtual void open(DataHandler onData, CloseHandler onClosed) = 0;
    // Hands the bytes to the writer without waiting; pendingBytes() grows at once.
    virtual void send(std::vector<std::uint8_t> bytes) = 0;
    // Ends the link once; onClosed is never called after it.
    virtual void close() = 0;
};

} // namespace kestrion
