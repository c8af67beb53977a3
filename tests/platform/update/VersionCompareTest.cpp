/*
 * Runs a table of version pairs through compareVersions in both directions, so the sign of every
 * result has to flip with the order of the arguments.
 */
#include "platform/update/VersionCompare.h"

#include <gtest/gtest.h>

namespace kestrion {
namespace {

struct Case {
    const char* a;
    const char* b;
    int expected;
};

TEST(VersionCompare, OrdersVersionsByTheirNumbers) {
    // Parts compare as numbers, so 1.2 is below 1.10 and 1.02 equals 1.2. The last pair doesn't
    // fit into 64 bits.
    const Case cases[] = {
        {"1", "1", 0},       {"130", "129", 1},     {"9", "10", -1},
        {"1.2", "1.10", -1}, {"1.2", "1.2.1", -1},  {"1.2.1", "1.2", 1},
        {"1.02", "1.2", 0},  {"2.0", "1.99.99", 1}, {"1.0", "1.0", 0},
        {"", "1", -1},       {"1", "", 1},          {"", "", 0},
        {"1.3b", "1.3b", 0}, {"1.3a", "1.3b", -1},  {"100000000000000000000", "99999999999999999999", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

} // namespace
} // namespace kestrion
