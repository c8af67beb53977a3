#pragma once

#include "kit/RawNames.h"

#include <cstdint>

namespace kestrion {

// Coarse buckets, so that no exact time or count ever leaves the machine.
// Lower bounds are inclusive, upper bounds exclusive.

enum class InstallAgeBucket : std::uint8_t {
    underOneMinute, oneToFiveMinutes, fiveToThirtyMinutes, thirtyMinutesToOneDay, overOneDay
};
enum class SessionDurationBucket : std::uint8_t {
    underOneMinute, oneToFiveMinutes, fiveToThirtyMinutes, thirtyMinutesToTwoHours, overTwoHours
};
enum class SessionCountBucket : std::uint8_t { one, twoToFour, fiveOrMore };

template <> struct RawNames<InstallAgeBucket> {
    static constexpr std::array<std::pair<InstallAgeBucket, std::string_view>, 5> table{{
        {InstallAgeBucket::underOneMinute, "<1m"},
        {InstallAgeBucket::oneToFiveMinutes, "1-5m"},
        {InstallAgeBucket::fiveToThirtyMinutes, "5-30m"},
        {InstallAgeBucket::thirtyMinutesToOneDay, "30m-1d"},
        {InstallAgeBucket::overOneDay, ">1d"}}};
};
template <> struct RawNames<SessionDurationBucket> {
    static constexpr std::array<std::pair<SessionDurationBucket, std::string_view>, 5> table{{
        {SessionDurationBucket::underOneMinute, "<1m"},
        {SessionDurationBucket::oneToFiveMinutes, "1-5m"},
        {SessionDurationBucket::fiveToThirtyMinutes, "5-30m"},
        {SessionDurationBucket::thirtyMinutesToTwoHours, "30m-2h"},
        {SessionDurationBucket::overTwoHours, ">2h"}}};
};
template <> struct RawNames<SessionCountBucket> {
    static constexpr std::array<std::pair<SessionCountBucket, std::string_view>, 3> table{{
        {SessionCountBucket::one, "1"}, {SessionCountBucket::twoToFour, "2-4"}, {SessionCountBucket::fiveOrMore, "5+"}}};
};

// A value that passes none of the tests (NaN among them) gets the last bucket.
constexpr InstallAgeBucket installAgeBucket(double seconds) {
    if (seconds < 60) return InstallAgeBucket::underOneMinute;
    if (seconds < 300) return InstallAgeBucket::oneToFiveMinutes;
    if (seconds < 1800) return InstallAgeBucket::fiveToThirtyMinutes;
    if (seconds < 86400) return InstallAgeBucket::thirtyMinutesToOneDay;
    return InstallAgeBucket::overOneDay;
}

constexpr SessionDurationBucket sessionDurationBucket(double seconds) {
    if (seconds < 60) return SessionDurationBucket::underOneMinute;
    if (seconds < 300) return SessionDurationBucket::oneToFiveMinutes;
    if (seconds < 1800) return SessionDurationBucket::fiveToThirtyMinutes;
    if (seconds < 7200) return SessionDurationBucket::thirtyMinutesToTwoHours;
    return SessionDurationBucket::overTwoHours;
}

constexpr SessionCountBucket sessionCountBucket(std::int64_t count) {
    if (count < 2) return SessionCountBucket::one;
    if (count < 5) return SessionCountBucket::twoToFour;
    return SessionCountBucket::fiveOrMore;
}

} // namespace kestrion
