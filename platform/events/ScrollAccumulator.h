#pragma once

#include <cstdint>

namespace kestrion {

// Turns fine scroll units into whole notches on one axis, keeping the rest for
// the next event; a change of direction drops what was kept.
class ScrollAccumulator final {
public:
    explicit ScrollAccumulator(std::int64_t unitsPerNotch) : perNotch_(unitsPerNotch) {}

    std::int64_t add(std::int64_t units) {
        if ((units > 0 && rest_ < 0) || (units < 0 && rest_ > 0)) rest_ = 0;
        rest_ += units;
        std::int64_t notches = rest_ / perNotch_; // toward zero
        rest_ -= notches * perNotch_;
        return notches;
    }
    std::int64_t rest() const { return rest_; }
    void clear() { rest_ = 0; }

private:
    std::int64_t perNotch_;
    std::int64_t rest_ = 0;
};

} // namespace kestrion
