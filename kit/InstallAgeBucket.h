#pragma once

#include "kit/RawNames.h"

#include <cstdint>

namespace kestrion {

enum class InstallAgeBucket : std::uint8_t {
    underOneMinute,
    oneToFiveMinutes,
    fiveToThirtyMinutes,
    thirtyMinutesToOneDay,
    overOneDay
};

template <> struct RawNames<InstallAgeBucket> {
    static constexpr std::array<std::pair<InstallAgeBucket, std::string_view>, 5> table{
        {{InstallAgeBucket::underOneMinute, "<1m"},
         {InstallAgeBucket::oneToFiveMinutes, "1-5m"},
         {InstallAgeBucket::fiveToThirtyMinutes, "5-30m"},
         {InstallAgeBucket::thirtyMinutesToOneDay, "30m-1d"},
         {InstallAgeBucket::overOneDay, ">1d"}}};
};

// A value that passes none of the tests (NaN among them) gets the last bucket.
constexpr InstallAgeBucket installAgeBucket(double seconds) {
    // The tests must stay in rising order, as each relies on the ones before it. Upper limits are
    // exclusive: 59.9 is under one minute, 60 is already in oneToFiveMinutes, and 86400 is over
    // one day.
    if (seconds < 60) return InstallAgeBucket::underOneMinute;
    if (seconds < 300) return InstallAgeBucket::oneToFiveMinutes;
    if (seconds < 1800) return InstallAgeBucket::fiveToThirtyMinutes;
    if (seconds < 86400) return InstallAgeBucket::thirtyMinutesToOneDay;
    return InstallAgeBucket::overOneDay;
}

} // namespace kestrion
