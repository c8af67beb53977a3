#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct addrinfo;

namespace kestrion {

// Looks a host name up as getaddrinfo does, answering its status and a list
// freeaddrinfo frees. It may block: it runs on a thread of its own.
using NameLookup =
    std::function<int(const std::string& host, const std::string& service, const addrinfo& hints, addrinfo** result)>;

// How a network link talks to its peer: plain TCP, or TLS with pre-shared keys.
struct NetworkParameters {
    struct PreSharedKey {
        std::vector<std::uint8_t> secret;
        std::string identity;
    };

    bool useTLS = false;
    // Offered in this order; a TLS 1.2 client sends one identity, the one
    // matching the server's identity hint or else the first.
    std::vector<PreSharedKey> preSharedKeys;
    // OpenSSL's name of the one cipher suite allowed.
    std::string cipherSuite;
    std::uint16_t minimumTLSVersion = 0;
    std::uint16_t maximumTLSVersion = 0;
    bool noDelay = true;
    // None: getaddrinfo. Addresses written as numbers need no lookup.
    NameLookup lookup;
};

} // namespace kestrion
