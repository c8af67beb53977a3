/*
 * Splits runs of units, each behind a four-byte big-endian length, and compares the fault and the
 * units found; then reads the type from a unit's header.
 */
#include "kit/NalUnits.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrion {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(NalUnits, SplitsBackToBackUnitsAndNamesEachFault) {
    struct Case {
        const char* name;
        Bytes data;
        NalUnits::Fault fault;
        std::vector<Bytes> units;
    };
    // A fault empties the result: in "lengthCut" the first unit is whole, yet none is returned.
    const Case cases[] = {
        {"nothing", {}, NalUnits::Fault::none, {}},
        {"two", {0, 0, 0, 2, 0x26, 1, 0, 0, 0, 1, 0x02}, NalUnits::Fault::none, {{0x26, 1}, {0x02}}},
        {"lengthCut", {0, 0, 0, 1, 0x26, 0, 0}, NalUnits::Fault::cutLength, {}},
        {"overrun", {0, 0, 0, 3, 0x26, 1}, NalUnits::Fault::overrun, {}},
        {"hugeLength", {0xff, 0xff, 0xff, 0xff, 0x26}, NalUnits::Fault::overrun, {}},
        {"empty", {0, 0, 0, 0, 0, 0, 0, 1, 0x26}, NalUnits::Fault::empty, {}},
    };
    for (const Case& c : cases) {
        const NalUnits split = NalUnits::split(c.data);
        EXPECT_EQ(split.fault, c.fault) << c.name;
        // Stops here on a mismatch, since the loop below indexes both lists.
        ASSERT_EQ(split.units.size(), c.units.size()) << c.name;
        for (std::size_t i = 0; i < c.units.size(); ++i)
            EXPECT_EQ(Bytes(split.units[i].begin(), split.units[i].end()), c.units[i]) << c.name << " " << i;
    }
    // The type is six bits above the lowest one: (0x26 >> 1) & 0x3F = 19.
    EXPECT_EQ(hevcNalType(std::vector<std::uint8_t>{0x26, 0x01}), 19); // IDR
    EXPECT_EQ(hevcNalType({}), -1);
}

} // namespace
} // namespace kestrion
