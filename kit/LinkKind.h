#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// The two kinds of byte link.
enum class LinkKind : std::uint8_t { cable, wifi };

constexpr std::string_view rawValue(LinkKind kind) {
    switch (kind) {
    case LinkKind::cable: return "cable";
    case LinkKind::wifi: return "wifi";
    }
    return {};
}

// Exactly one of the raw values, same case; anything else gives nothing.
constexpr std::optional<LinkKind> linkKindFromRaw(std::string_view raw) {
    if (raw == "cable") return LinkKind::cable;
    if (raw == "wifi") return LinkKind::wifi;
    return std::nullopt;
}

} // namespace kestrion
