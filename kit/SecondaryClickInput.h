/*
 * A plain value of two floats, both zero by default.
 */
#pragma once

namespace kestrion {

struct SecondaryClickInput {
    float x = 0;
    float y = 0;

    bool operator==(const SecondaryClickInput&) const = default;
};

} // namespace kestrion
