#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrion {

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
};

} // namespace kestrion
