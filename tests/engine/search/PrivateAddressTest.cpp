/*
 * Checks which addresses count as local or private, with samples on both sides of the accepted
 * ranges' edges. Text goes through inet_pton into raw bytes in network order, the form the two
 * HostEngine predicates take. A last test gives them arrays of the wrong length.
 */
#include "Kestrion/engine/HostEngine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace kestrion;

namespace {

// A text that does not parse fails the test here without stopping it.
std::vector<std::uint8_t> v4(const char* text) {
    std::vector<std::uint8_t> bytes(4);
    EXPECT_EQ(inet_pton(AF_INET, text, bytes.data()), 1) << text;
    return bytes;
}

std::vector<std::uint8_t> v6(const char* text) {
    std::vector<std::uint8_t> bytes(16);
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    return bytes;
}

} // namespace

TEST(PrivateAddressRule, IPv4RangesAndTheirEdges) {
    const struct {
        const char* address;
        bool accepted;
    } cases[] = {
        {"10.0.0.0", true},    {"10.255.255.255", true},  {"9.255.255.255", false},   {"11.0.0.1", false},
        {"172.15.0.1", false}, {"172.16.0.1", true},      {"172.31.255.255", true},   {"172.32.0.1", false},
        {"192.168.0.1", true}, {"192.168.255.255", true}, {"192.167.1.1", false},     {"192.169.0.1", false},
        {"169.254.1.1", true}, {"169.253.1.1", false},    {"169.255.0.1", false},     {"127.0.0.1", false},
        {"8.8.8.8", false},    {"0.0.0.0", false},        {"255.255.255.255", false}, {"100.64.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HostEngine::isLocalOrPrivateIPv4(v4(c.address)), c.accepted) << c.address;
}

TEST(PrivateAddressRule, IPv6RangesAndTheirEdges) {
    const struct {
        const char* address;
        bool accepted;
    } cases[] = {
        {"fe80::1", true},      {"febf:ffff::1", true},     {"fe7f::1", false}, {"fec0::1", false}, {"fc00::1", true},
        {"fd00::1", true},      {"fdff::1", true},          {"fbff::1", false}, {"fe00::1", false}, {"::1", false},
        {"2001:db8::1", false}, {"::ffff:10.0.0.1", false}, {"ff02::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HostEngine::isLocalOrPrivateIPv6(v6(c.address)), c.accepted) << c.address;
}

TEST(PrivateAddressRule, OnlyTheRightLengthCounts) {
    const std::vector<std::uint8_t> tenLong = {10, 0, 0, 1, 0};
    const std::vector<std::uint8_t> empty;
    EXPECT_FALSE(HostEngine::isLocalOrPrivateIPv4(tenLong));
    EXPECT_FALSE(HostEngine::isLocalOrPrivateIPv4(empty));
    EXPECT_FALSE(HostEngine::isLocalOrPrivateIPv4(v6("fe80::1")));
    EXPECT_FALSE(HostEngine::isLocalOrPrivateIPv6(v4("10.0.0.1")));
    EXPECT_FALSE(HostEngine::isLocalOrPrivateIPv6(std::vector<std::uint8_t>(15, 0xFE)));
}
