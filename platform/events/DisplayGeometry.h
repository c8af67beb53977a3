#pragma once

#include <algorithm>

namespace kestrion {

// A point in global display coordinates (X root coordinates), in points.
struct DisplayPoint {
    double x = 0;
    double y = 0;

    bool operator==(const DisplayPoint&) const = default;
};

// A rectangle in global display coordinates; origin at its top-left corner.
struct DisplayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const DisplayRect&) const = default;

    double minX() const { return std::min(x, x + width); }
    double minY() const { return std::min(y, y + height); }
    double maxX() const { return std::max(x, x + width); }
    double maxY() const { return std::max(y, y + height); }
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }
    bool isEmpty() const { return !(width != 0 && height != 0) || width != width || height != height; }
    // The minimum edges belong to the rectangle, the maximum edges do not.
    bool contains(DisplayPoint p) const {
        return !isEmpty() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }
};

} // namespace kestrion
