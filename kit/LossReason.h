#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// Why a link ended.
enum class LossReason : std::uint8_t { silence, closed, refused, protocolError, timeout, stopped };

inline constexpr std::array<LossReason, 6> allLossReasons{
    LossReason::silence,       LossReason::closed,  LossReason::refused,
    LossReason::protocolError, LossReason::timeout, LossReason::stopped,
};

constexpr std::string_view rawValue(LossReason reason) {
    switch (reason) {
    case LossReason::silence: return "silence";
    case LossReason::closed: return "closed";
    case LossReason::refused: return "refused";
    case LossReason::protocolError: return "protocolError";
    case LossReason::timeout: return "timeout";
    case LossReason::stopped: return "stopped";
    }
    // Reached only by a value outside the enum, which gets an empty name.
    return {};
}

// Exactly one of the raw values, same case; anything else gives nothing.
constexpr std::optional<LossReason> lossReasonFromRaw(std::string_view raw) {
    for (LossReason reason : allLossReasons)
        if (rawValue(reason) == raw) return reason;
    return std::nullopt;
}

} // namespace kestrion
