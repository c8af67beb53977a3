#pragma once

#include "kit/ProtocolError.h"
#include "kit/WireMessage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrion {

// Incremental frame parser of one connection; never shared between threads.
class MessageParser {
public:
    struct Parsed {
        // In order, every message now complete; none when the chunk failed.
        std::vector<WireMessage> messages;
        // A bad magic or a declared length over the largest payload.
        std::optional<ProtocolError> error;
        bool failed() const { return error.has_value(); }
    };

    // Appends a chunk and answers every message now complete. On a framing
    // error nothing parsed in that call is answered, and every later call
    // answers the same error again (there is no resynchronisation).
    Parsed feed(std::span<const std::uint8_t> chunk);

    // Bytes received and not yet consumed: at most the start of one frame.
    std::size_t bufferedBytes() const { return buffer_.size(); }

private:
    std::vector<std::uint8_t> buffer_;
    // Kept after a failure so that later chunks are refused without being stored.
    std::optional<ProtocolError> failure_;
};

} // namespace kestrion
