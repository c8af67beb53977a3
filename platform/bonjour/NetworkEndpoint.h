#pragma once

#include "platform/bonjour/ServiceEndpoint.h"

#include <cstdint>
#include <string>
#include <variant>

namespace kestrion {

// A numeric host and a port ("10.0.0.2", "fe80::1%wlan0").
struct HostPortEndpoint {
    std::string host;
    std::uint16_t port = 0;
    auto operator<=>(const HostPortEndpoint&) const = default;
};

// Where a screen can be called: an announced service or an address.
using NetworkEndpoint = std::variant<ServiceEndpoint, HostPortEndpoint>;

// The one text of an endpoint for log lines: a service in DNS-SD presentation
// form, an address as "host:port" ("[v6]:port").
std::string endpointText(const HostPortEndpoint& endpoint);
std::string endpointText(const NetworkEndpoint& endpoint);

} // namespace kestrion
