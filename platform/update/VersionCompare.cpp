/*
 * Orders version texts by walking both at once, cutting one part from each per step and stopping
 * at the first pair that differs. Digit runs go to a numeric comparison, while other characters
 * compare singly.
 */
#include "platform/update/VersionCompare.h"

#include <cctype>

namespace kestrion {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The next part of a version: a run of digits or one other character.
std::string_view nextPart(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    if (at < text.size() && isDigit(text[at])) {
        while (at < text.size() && isDigit(text[at])) ++at;
    } else if (at < text.size()) {
        ++at;
    }
    // Empty only when `at` is already at the end; otherwise at least one character is consumed,
    // which keeps the caller's loop moving.
    return text.substr(start, at - start);
}

int compareNumbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // Without leading zeros the longer run is the larger number, so nothing is converted to an
    // integer and no length can overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

int compareVersions(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        if (i >= a.size()) return -1;
        if (j >= b.size()) return 1;
        const std::string_view pa = nextPart(a, i);
        const std::string_view pb = nextPart(b, j);
        // Both indices are inside their texts here, so neither part is empty and front() is valid.
        const bool na = isDigit(pa.front());
        const bool nb = isDigit(pb.front());
        int c = 0;
        if (na && nb) {
            c = compareNumbers(pa, pb);
        } else if (na != nb) {
            // A number ranks above a separator or a letter.
            c = na ? 1 : -1;
        } else {
            c = pa.compare(pb) < 0 ? -1 : (pa.compare(pb) > 0 ? 1 : 0);
        }
        if (c != 0) return c;
    }
    return 0;
}

} // namespace kestrion
