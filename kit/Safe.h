#pragma once

#include <cstdint>
#include <optional>

// Checked operations on signed 64-bit counts, where stamps from two clocks meet.
namespace kestrion::Safe {

// Nothing for a negative value.
constexpr std::optional<std::uint64_t> asUnsigned(std::int64_t value) {
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// a - b; nothing when either is missing or the result overflows.
constexpr std::optional<std::int64_t> difference(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (!a || !b) return std::nullopt;
    std::int64_t result = 0;
    if (__builtin_sub_overflow(*a, *b, &result)) return std::nullopt;
    return result;
}

// a + b; nothing when either is missing or the result overflows.
constexpr std::optional<std::int64_t> sum(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (!a || !b) return std::nullopt;
    std::int64_t result = 0;
    if (__builtin_add_overflow(*a, *b, &result)) return std::nullopt;
    return result;
}

} // namespace kestrion::Safe
