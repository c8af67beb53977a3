#pragma once

#include "kit/SessionEndReason.h"
#include "kit/WireMessage.h"

#include <optional>
#include <span>

namespace kestrion {

// Either side ends a display.
struct SessionEnd {
    SessionEndReason reason = SessionEndReason::failed;

    WireMessage wireMessage() const;
    // Nothing unless "reason" holds a text; "user" gives user, any other text failed.
    static std::optional<SessionEnd> decode(std::span<const std::uint8_t> payload);

    bool operator==(const SessionEnd&) const = default;
};

} // namespace kestrion
