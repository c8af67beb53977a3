#pragma once

#include <cstdint>

namespace kestrion {

// A screen's geometry as its hello gives it.
struct ScreenDescription {
    std::int64_t width = 0;  // pixels
    std::int64_t height = 0; // pixels
    double scale = 1.0;

    bool operator==(const ScreenDescription&) const = default;
};

} // namespace kestrion
