/*
 * Lists the refusal reasons and converts each to and from its text; parsing walks the array and
 * compares against the switch, so the spelling lives in one place.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// Why a Wi-Fi key hand-over failed.
enum class WifiSetupRefusal : std::uint8_t { declined, keychain, busy, full, closed, timeout, macKeychain };

// Parsing finds only what stands here: a new reason needs a place in this array, with its size
// raised, as well as a case in rawValue.
inline constexpr std::array<WifiSetupRefusal, 7> allWifiSetupRefusals{
    WifiSetupRefusal::declined, WifiSetupRefusal::keychain, WifiSetupRefusal::busy,        WifiSetupRefusal::full,
    WifiSetupRefusal::closed,   WifiSetupRefusal::timeout,  WifiSetupRefusal::macKeychain,
};

constexpr std::string_view rawValue(WifiSetupRefusal refusal) {
    switch (refusal) {
    case WifiSetupRefusal::declined: return "declined";
    case WifiSetupRefusal::keychain: return "keychain";
    case WifiSetupRefusal::busy: return "busy";
    case WifiSetupRefusal::full: return "full";
    case WifiSetupRefusal::closed: return "closed";
    case WifiSetupRefusal::timeout: return "timeout";
    case WifiSetupRefusal::macKeychain: return "macKeychain";
    }
    // Reached only for a number outside the enumeration, which gives empty text.
    return {};
}

// Exactly one of the raw values, same case; anything else gives nothing.
constexpr std::optional<WifiSetupRefusal> wifiSetupRefusalFromRaw(std::string_view raw) {
    // Each listed reason has non-empty text, so an empty string matches none.
    for (WifiSetupRefusal refusal : allWifiSetupRefusals)
        if (rawValue(refusal) == raw) return refusal;
    return std::nullopt;
}

} // namespace kestrion
