#pragma once

#include <cstdint>

namespace kestrion {

// Whether the store holds a key for an id, or could not tell.
struct KeyPresence {
    enum class Case : std::uint8_t { unreadable, present, absent };

    Case value = Case::absent;
    // Why the store could not tell; 0 unless unreadable.
    std::int32_t status = 0;

    static KeyPresence unreadable(std::int32_t status) { return {Case::unreadable, status}; }
    static KeyPresence present() { return {Case::present, 0}; }
    static KeyPresence absent() { return {Case::absent, 0}; }

    bool operator==(const KeyPresence&) const = default;
};

} // namespace kestrion
