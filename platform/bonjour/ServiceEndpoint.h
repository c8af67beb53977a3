#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// One announced service instance: the DNS-SD name, type and domain.
struct ServiceEndpoint {
    std::string name;
    std::string type;
    std::string domain;
    auto operator<=>(const ServiceEndpoint&) const = default;
};

// The text of an endpoint in log lines, in DNS-SD presentation form
// ("Salon\.iPad._kestrion._tcp.local."). The instance name comes from the
// network: dots and backslashes are escaped and every control or non-UTF-8 byte
// is written as \DDD, so a name can never forge or break a log line.
std::string endpointText(const ServiceEndpoint& endpoint);

using TxtRecord = std::map<std::string, std::string>;

// One result of a browse: an instance with the TXT record last resolved for it
// (none while nothing was resolved).
struct BrowseResult {
    ServiceEndpoint endpoint;
    std::optional<TxtRecord> txt;
    bool operator==(const BrowseResult&) const = default;
};

// An instance resolved to an address.
struct ResolvedService {
    std::vector<std::uint8_t> address; // 4 or 16 bytes
    std::string host;                  // numeric; IPv6 link-local carries its scope ("fe80::1%eth0")
    std::uint16_t port = 0;
    std::uint32_t interfaceIndex = 0;
};

} // namespace kestrion
