#pragma once

#include "kit/WireMessage.h"

#include <cstdint>
#include <optional>

namespace kestrion {

// Why a side ends the link; one byte on the wire.
enum class ByeReason : std::uint8_t { stopped = 1, protocolError = 2, version = 3, busy = 4 };

// Nothing for 0 and for 5 and above.
constexpr std::optional<ByeReason> byeReasonFromRaw(std::uint8_t raw) {
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<ByeReason>(raw);
}

constexpr std::uint8_t rawValue(ByeReason reason) { return static_cast<std::uint8_t>(reason); }

// A bye whose payload is the single raw byte.
inline WireMessage wireMessage(ByeReason reason) {
    return WireMessage(MessageType::bye, 0, std::vector<std::uint8_t>{rawValue(reason)});
}

} // namespace kestrion
