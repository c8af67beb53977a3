/*
 * Converts UTF-8 to ICU's UTF-16 string, normalizes it to NFC and converts it back.
 */
#include "platform/text/CanonicalText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace kestrion::unicode {

std::string canonicalComposition(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // When ICU cannot supply its normalizer, the caller gets its own bytes back unchanged,
    // ill-formed sequences included.
    if (U_FAILURE(status) || !nfc) return std::string(utf8);
    icu::UnicodeString composed = nfc->normalize(text, status);
    if (U_FAILURE(status)) return std::string(utf8);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

} // namespace kestrion::unicode
