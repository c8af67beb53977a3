#include "kit/SanitizedName.h"

#include "platform/text/UnicodeText.h"

namespace kestrion {

namespace {

bool isDropped(char32_t scalar) {
    using unicode::GeneralCategory;
    switch (unicode::generalCategory(scalar)) {
    case GeneralCategory::Zl:
    case GeneralCategory::Zp:
    case GeneralCategory::Cc:
    case GeneralCategory::Cf:
    case GeneralCategory::Cs:
    case GeneralCategory::Co:
    case GeneralCategory::Cn: return true;
    default: return false;
    }
}

std::size_t utf8Length(char32_t scalar) {
    if (scalar < 0x80) return 1;
    if (scalar < 0x800) return 2;
    if (scalar < 0x10000) return 3;
    return 4;
}

} // namespace

std::string sanitizedName(std::string_view text) {
    // Every kept scalar takes at least one byte, so no more than 64 survive the
    // cut; one more is read because a break depends on the scalar after it.
    std::u32string kept;
    for (std::size_t offset = 0; offset < text.size() && kept.size() <= sanitizedNameMaxBytes;) {
        const char32_t scalar = unicode::nextScalar(text, offset);
        if (!isDropped(scalar)) kept.push_back(scalar);
    }

    std::size_t cut = 0;
    std::size_t characters = 0;
    std::size_t bytes = 0;
    std::size_t start = 0;
    for (std::size_t end : unicode::graphemeClusterEnds(kept)) {
        std::size_t clusterBytes = 0;
        for (std::size_t i = start; i < end; ++i) clusterBytes += utf8Length(kept[i]);
        if (characters + 1 > sanitizedNameMaxCharacters || bytes + clusterBytes > sanitizedNameMaxBytes) break;
        ++characters;
        bytes += clusterBytes;
        cut = end;
        start = end;
    }
    return unicode::utf8OfScalars(std::u32string_view(kept).substr(0, cut));
}

} // namespace kestrion
