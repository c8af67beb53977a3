#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrion {

inline constexpr std::size_t sanitizedNameMaxCharacters = 64;
inline constexpr std::size_t sanitizedNameMaxBytes = 64;

// Cleans a name or identifier that came from outside: drops line and paragraph
// separators, control, format, surrogate, private-use and unassigned scalars,
// then keeps the longest start of whole characters that has at most 64
// characters and at most 64 UTF-8 bytes. Ill-formed UTF-8 reads as U+FFFD.
std::string sanitizedName(std::string_view text);

} // namespace kestrion
