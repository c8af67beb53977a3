#pragma once

#include "kit/DeviceType.h"

#include <optional>
#include <string>

namespace kestrion {

// A paired screen as the pairing store lists it.
struct KnownPeer {
    std::string id;
    // Empty when none was stored.
    std::string name;
    std::optional<DeviceType> kind;

    bool operator==(const KnownPeer&) const = default;
};

} // namespace kestrion
