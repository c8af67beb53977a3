#pragma once

#include "kit/DisplayModeRequest.h"
#include "kit/DisplaySide.h"
#include "kit/DisplaySize.h"
#include "kit/PermissionState.h"
#include "kit/UpdateState.h"
#include "kit/WireMessage.h"

#include <optional>
#include <span>

namespace kestrion {

// What the host tells the screen about itself.
struct HostStatus {
    PermissionState screenRecording = PermissionState::unknown;
    PermissionState input = PermissionState::unknown;
    UpdateState update = UpdateState::none;
    std::optional<DisplayModeRequest> displayMode;
    std::optional<DisplaySize> displaySize;
    std::optional<DisplaySide> displaySide;
    // Whether the Mac's pointer is on the screen's display.
    bool pointer = false;

    HostStatus() = default;
    // No side, pointer false.
    HostStatus(PermissionState screenRecording, PermissionState input, UpdateState update,
               std::optional<DisplayModeRequest> displayMode, std::optional<DisplaySize> displaySize)
        : screenRecording(screenRecording), input(input), update(update), displayMode(displayMode),
          displaySize(displaySize) {}
    HostStatus(PermissionState screenRecording, PermissionState input, UpdateState update,
               std::optional<DisplayModeRequest> displayMode, std::optional<DisplaySize> displaySize,
               std::optional<DisplaySide> displaySide, bool pointer)
        : screenRecording(screenRecording), input(input), update(update), displayMode(displayMode),
          displaySize(displaySize), displaySide(displaySide), pointer(pointer) {}

    WireMessage wireMessage() const;
    // Lenient key by key, so that a status from another version is understood:
    // only a payload that is not a JSON object gives nothing.
    static std::optional<HostStatus> decode(std::span<const std::uint8_t> payload);

    bool operator==(const HostStatus&) const = default;
};

} // namespace kestrion
