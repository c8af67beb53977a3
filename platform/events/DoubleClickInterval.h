#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kestrion {

// The desktop's double-click interval in seconds: the XSETTINGS value
// "Net/DoubleClickTime" when a settings daemon publishes one, else 0.4 s.
// Read once per process, at the first call.
double desktopDoubleClickInterval();

// The interval when no desktop tells one.
inline constexpr double defaultDoubleClickInterval = 0.4;

// "Net/DoubleClickTime" in milliseconds from an _XSETTINGS_SETTINGS property;
// nothing when the property is malformed or lacks it.
std::optional<std::int32_t> xsettingsDoubleClickMillis(std::span<const std::uint8_t> property);

} // namespace kestrion
