#pragma once

#include "kit/RawNames.h"

#include <cstdint>

namespace kestrion {

enum class MacLinkMethod : std::uint8_t { share, copy, qr };

template <> struct RawNames<MacLinkMethod> {
    static constexpr std::array<std::pair<MacLinkMethod, std::string_view>, 3> table{
        {{MacLinkMethod::share, "share"}, {MacLinkMethod::copy, "copy"}, {MacLinkMethod::qr, "qr"}}};
};

} // namespace kestrion
