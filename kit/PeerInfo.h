#pragma once

#include "kit/DeviceType.h"

#include <optional>
#include <string>

namespace kestrion {

// A screen's identity as its hello gives it.
struct PeerInfo {
    std::string id;
    std::string name;
    DeviceType kind = DeviceType::ipad;
    std::optional<std::string> model;
    std::string app;

    bool operator==(const PeerInfo&) const = default;
};

} // namespace kestrion
