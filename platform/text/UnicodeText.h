#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion::unicode {

// The Unicode general categories, by their two-letter names.
enum class GeneralCategory {
    Lu,
    Ll,
    Lt,
    Lm,
    Lo,
    Mn,
    Mc,
    Me,
    Nd,
    Nl,
    No,
    Pc,
    Pd,
    Ps,
    Pe,
    Pi,
    Pf,
    Po,
    Sm,
    Sc,
    Sk,
    So,
    Zs,
    Zl,
    Zp,
    Cc,
    Cf,
    Cs,
    Co,
    Cn,
};

GeneralCategory generalCategory(char32_t scalar);

// The scalars of a UTF-8 text; each ill-formed sequence becomes U+FFFD.
std::u32string scalarsOfUTF8(std::string_view utf8);
// The scalar that starts at `offset` (which must be below utf8.size()), read
// the same way; `offset` moves past it.
char32_t nextScalar(std::string_view utf8, std::size_t& offset);
// Surrogates and values past U+10FFFF are written as U+FFFD.
std::string utf8OfScalars(std::u32string_view scalars);

// Where each extended grapheme cluster ends, as scalar indices in increasing
// order; the last one is scalars.size() (none for an empty text).
std::vector<std::size_t> graphemeClusterEnds(std::u32string_view scalars);

// The text without the white space and line ends at either end: the separator
// categories (Zs, Zl, Zp), U+0009 to U+000D and U+0085. What lies between is
// kept byte for byte.
std::string trimmedWhiteSpaceAndNewlines(std::string_view utf8);

// The first `count` whole characters (extended grapheme clusters) of a text.
std::string firstCharacters(std::string_view utf8, std::size_t count);

} // namespace kestrion::unicode
