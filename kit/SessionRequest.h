#pragma once

#include "kit/DisplayModeRequest.h"
#include "kit/DisplaySide.h"
#include "kit/DisplaySize.h"
#include "kit/WireMessage.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kestrion {

// The screen asks for a display. Which areas are acceptable is the engine's rule.
struct SessionRequest {
    DisplayModeRequest mode = DisplayModeRequest::extend;
    std::optional<DisplaySize> size;
    std::optional<std::int64_t> width;  // pixels
    std::optional<std::int64_t> height; // pixels
    std::optional<DisplaySide> side;

    WireMessage wireMessage() const;
    // Nothing unless the payload is an object whose "mode" is exactly "extend"
    // or "mirror"; every other damaged field reads as absent.
    static std::optional<SessionRequest> decode(std::span<const std::uint8_t> payload);

    bool operator==(const SessionRequest&) const = default;
};

} // namespace kestrion
