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
    // Appends a chunk and returns, in order, every message now complete.
    // Throws ProtocolError on a bad magic or a declared length over the
    // largest payload; nothing parsed in that call is returned, and every later
    // call throws the same error again (there is no resynchronisation).
    std::vector<WireMessage> feed(std::span<const std::uint8_t> chunk);

    // Bytes received and not yet consumed: at most the start of one frame.
    std::size_t bufferedBytes() const { return buffer_.size(); }

private:
    std::vector<std::uint8_t> buffer_;
    // Kept after a failure so that later chunks are refused without being stored.
    std::optional<ProtocolError> failure_;
};

} // namespace kestrion
