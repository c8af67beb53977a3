#pragma once

#include "kit/RawNames.h"

#include <cstdint>

namespace kestrion {

enum class Transport : std::uint8_t { usb, wifi };

template <> struct RawNames<Transport> {
    static constexpr std::array<std::pair<Transport, std::string_view>, 2> table{
        {{Transport::usb, "usb"}, {Transport::wifi, "wifi"}}};
};

} // namespace kestrion
