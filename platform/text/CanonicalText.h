#pragma once

#include <string>
#include <string_view>

namespace kestrion::unicode {

// The canonical composition (NFC) of a UTF-8 text; ill-formed sequences become
// U+FFFD. Texts that differ only in how accents are encoded compare equal
// afterwards.
std::string canonicalComposition(std::string_view utf8);

} // namespace kestrion::unicode
