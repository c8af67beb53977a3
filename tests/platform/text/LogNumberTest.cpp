#include "platform/text/LogNumber.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>

namespace kestrion {
namespace {

// Log lines are read by people and by tests byte for byte: one form whatever the locale.
TEST(LogNumber, OneFormWhateverTheLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    struct Case {
        std::string written;
        const char* expected;
    };
    const Case cases[] = {
        {logNumber::integer(std::int64_t{-42}), "-42"},
        {logNumber::integer(std::uint64_t{18'446'744'073'709'551'615u}), "18446744073709551615"},
        {logNumber::integer(std::uint16_t{38471}), "38471"},
        {logNumber::fixed(2.25, 1), "2.2"},
        {logNumber::fixed(0.5, 0), "0"},
        {logNumber::fixed(1234.5678, 2), "1234.57"},
        {logNumber::whole(-0.0), "0"},
        {logNumber::whole(7.0), "7"},
        {logNumber::shortest(4.0), "4.0"},
        {logNumber::shortest(3.5), "3.5"},
        {logNumber::shortest(0.1), "0.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
    // The largest double in full still fits.
    EXPECT_EQ(logNumber::fixed(std::numeric_limits<double>::max(), 1).size(), 311u);
    if (previous) std::setlocale(LC_NUMERIC, "C");
}

} // namespace
} // namespace kestrion
