/*
 * Holds the product name as one compile-time constant for including code.
 */
#pragma once

#include <string_view>

namespace kestrion::KestrionKit {

inline constexpr std::string_view productName = "Kestrion";

} // namespace kestrion::KestrionKit
