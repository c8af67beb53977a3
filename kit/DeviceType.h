#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// The kind of device a peer runs on.
enum class DeviceType : std::uint8_t { ipad, iphone, mac };

constexpr std::string_view rawValue(DeviceType kind) {
    switch (kind) {
    case DeviceType::ipad: return "ipad";
    case DeviceType::iphone: return "iphone";
    case DeviceType::mac: return "mac";
    }
    return {};
}

// Exactly one of the raw values, same case; anything else gives nothing.
constexpr std::optional<DeviceType> deviceTypeFromRaw(std::string_view raw) {
    if (raw == "ipad") return DeviceType::ipad;
    if (raw == "iphone") return DeviceType::iphone;
    if (raw == "mac") return DeviceType::mac;
    return std::nullopt;
}

} // namespace kestrion
