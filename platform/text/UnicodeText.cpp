/*
 * Turns UTF-8 into scalars and back, classifies scalars, and cuts a text at white space or at
 * character boundaries, with ICU supplying the Unicode data. One function decodes a single scalar,
 * and both the full decoding and the trimming loop over it. Taking the first characters chains
 * three steps: decode, find the cluster ends, encode the kept part. Trimming returns a slice of
 * the original bytes, so ill-formed sequences survive it, while the decode and encode path turns
 * them into U+FFFD. The break iterator is kept per thread between calls, so no locking is needed.
 */
#include "platform/text/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace kestrion::unicode {

namespace {

constexpr char32_t replacement = 0xFFFD;

// The surrogates U+D800 to U+DFFF are code points but not scalars: 0xD7FF and 0xE000 pass, 0xD800
// does not.
bool isScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Making an iterator loads its rules; one per thread is kept, as an ICU
// iterator must not be shared between threads.
icu::BreakIterator* characterBreaks() {
    // Built at the first call in each thread. A failure is remembered too: the pointer then stays
    // null for that thread and callers must test it.
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return breaks.get();
}

} // namespace

GeneralCategory generalCategory(char32_t scalar) {
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_UPPERCASE_LETTER: return GeneralCategory::Lu;
    case U_LOWERCASE_LETTER: return GeneralCategory::Ll;
    case U_TITLECASE_LETTER: return GeneralCategory::Lt;
    case U_MODIFIER_LETTER: return GeneralCategory::Lm;
    case U_OTHER_LETTER: return GeneralCategory::Lo;
    case U_NON_SPACING_MARK: return GeneralCategory::Mn;
    case U_COMBINING_SPACING_MARK: return GeneralCategory::Mc;
    case U_ENCLOSING_MARK: return GeneralCategory::Me;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::Nd;
    case U_LETTER_NUMBER: return GeneralCategory::Nl;
    case U_OTHER_NUMBER: return GeneralCategory::No;
    case U_CONNECTOR_PUNCTUATION: return GeneralCategory::Pc;
    case U_DASH_PUNCTUATION: return GeneralCategory::Pd;
    case U_START_PUNCTUATION: return GeneralCategory::Ps;
    case U_END_PUNCTUATION: return GeneralCategory::Pe;
    case U_INITIAL_PUNCTUATION: return GeneralCategory::Pi;
    case U_FINAL_PUNCTUATION: return GeneralCategory::Pf;
    case U_OTHER_PUNCTUATION: return GeneralCategory::Po;
    case U_MATH_SYMBOL: return GeneralCategory::Sm;
    case U_CURRENCY_SYMBOL: return GeneralCategory::Sc;
    case U_MODIFIER_SYMBOL: return GeneralCategory::Sk;
    case U_OTHER_SYMBOL: return GeneralCategory::So;
    case U_SPACE_SEPARATOR: return GeneralCategory::Zs;
    case U_LINE_SEPARATOR: return GeneralCategory::Zl;
    case U_PARAGRAPH_SEPARATOR: return GeneralCategory::Zp;
    case U_CONTROL_CHAR: return GeneralCategory::Cc;
    case U_FORMAT_CHAR: return GeneralCategory::Cf;
    case U_SURROGATE: return GeneralCategory::Cs;
    case U_PRIVATE_USE_CHAR: return GeneralCategory::Co;
    // U_UNASSIGNED ends here, so a code point without a character is Cn.
    default: return GeneralCategory::Cn;
    }
}

std::u32string scalarsOfUTF8(std::string_view utf8) {
    std::u32string scalars;
    // Every scalar uses up at least one byte, so the byte count is an upper bound and push_back
    // never reallocates.
    scalars.reserve(utf8.size());
    for (std::size_t offset = 0; offset < utf8.size();) scalars.push_back(nextScalar(utf8, offset));
    return scalars;
}

char32_t nextScalar(std::string_view utf8, std::size_t& offset) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    // U8_NEXT works on 32-bit indices; a longer text is read in windows.
    const std::size_t window = std::min<std::size_t>(utf8.size() - offset, 8);
    std::int32_t i = 0;
    UChar32 c = 0;
    // A UTF-8 sequence has at most four bytes, so the window never cuts one. For E2 82 AC, i
    // becomes 3 and c 0x20AC. For E2 followed by 41, c is negative and i is 1, so 41 is read by
    // the next call as a letter of its own.
    U8_NEXT(bytes + offset, i, static_cast<std::int32_t>(window), c);
    offset += static_cast<std::size_t>(i);
    return c < 0 ? replacement : static_cast<char32_t>(c);
}

std::string trimmedWhiteSpaceAndNewlines(std::string_view utf8) {
    const auto blank = [](char32_t c) {
        // These are control characters (Cc), which the separator categories below would miss.
        // U+00A0 is Zs and counts as blank; U+200B is Cf and does not.
        if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
        const GeneralCategory category = generalCategory(c);
        return category == GeneralCategory::Zs || category == GeneralCategory::Zl || category == GeneralCategory::Zp;
    };
    // Starting values that cross: a text that is empty or all blank leaves begin >= end. For " a b
    // " the scan ends with begin 1 and end 4, which keeps "a b" and its inner space.
    std::size_t begin = utf8.size(), end = 0;
    for (std::size_t offset = 0; offset < utf8.size();) {
        const std::size_t start = offset;
        if (!blank(nextScalar(utf8, offset))) {
            begin = std::min(begin, start);
            end = offset;
        }
    }
    if (begin >= end) return {};
    return std::string(utf8.substr(begin, end - begin));
}

std::string utf8OfScalars(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) {
        if (!isScalar(c)) c = replacement;
        std::uint8_t buffer[U8_MAX_LENGTH];
        std::int32_t n = 0;
        // Cannot be set: c is a scalar by now and the buffer holds the longest sequence.
        [[maybe_unused]] UBool error = false;
        U8_APPEND(buffer, n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    return out;
}

std::vector<std::size_t> graphemeClusterEnds(std::u32string_view scalars) {
    std::vector<std::size_t> ends;
    if (scalars.empty()) return ends;
    // ICU walks UTF-16; keep where each scalar starts to map breaks back.
    icu::UnicodeString text;
    std::vector<std::size_t> scalarAtUnit;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        // Replaced one for one, so indices stay aligned. Two stray surrogates side by side would
        // otherwise join into one character in UTF-16.
        const char32_t c = isScalar(scalars[i]) ? scalars[i] : replacement;
        text.append(static_cast<UChar32>(c));
        // Gives each new UTF-16 unit the index of its scalar. U+1F600 followed by "a" yields 0, 0,
        // 1, and the entry added after the loop makes the final break at unit 3 map to 2; the ends
        // are then 1 and 2.
        scalarAtUnit.resize(static_cast<std::size_t>(text.length()), i);
    }
    scalarAtUnit.push_back(scalars.size());

    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks) {
        // Without break data every scalar counts as its own character.
        for (std::size_t i = 1; i <= scalars.size(); ++i) ends.push_back(i);
        return ends;
    }
    breaks->setText(text);
    // The boundary at 0 ends no cluster, so it is passed over and collecting starts with next().
    breaks->first();
    for (std::int32_t b = breaks->next(); b != icu::BreakIterator::DONE; b = breaks->next())
        ends.push_back(scalarAtUnit[static_cast<std::size_t>(b)]);
    // The iterator keeps a reference to its text; leave it none that dangles.
    static const icu::UnicodeString nothing;
    breaks->setText(nothing);
    return ends;
}

std::string firstCharacters(std::string_view utf8, std::size_t count) {
    const std::u32string scalars = scalarsOfUTF8(utf8);
    const std::vector<std::size_t> ends = graphemeClusterEnds(scalars);
    // Also covers the empty text. A short text is still encoded anew, not returned as it came.
    if (ends.size() <= count) return utf8OfScalars(scalars);
    // For "e", U+0301, "x" and a count of 1, the ends are 2 and 3, so the cut is 2 and the accent
    // stays with its letter. A count of 0 must not reach ends[count - 1].
    const std::size_t cut = count == 0 ? 0 : ends[count - 1];
    return utf8OfScalars(std::u32string_view(scalars).substr(0, cut));
}

} // namespace kestrion::unicode
