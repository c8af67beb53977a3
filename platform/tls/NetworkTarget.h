#pragma once

#include <cstdint>
#include <string>

namespace kestrion {

// Where a network link goes: a numeric address ("10.0.0.2", "fe80::1%wlan0")
// or a host name, and a port.
struct NetworkTarget {
    std::string host;
    std::uint16_t port = 0;
};

} // namespace kestrion
