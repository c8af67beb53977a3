#pragma once

#include "kit/DeviceType.h"
#include "kit/ScreenDescription.h"
#include "kit/SessionRequest.h"
#include "tools/screen-sim/SimCommand.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::sim {

// The simulated screen's command line.
struct SimOptions {
    std::optional<std::uint16_t> cablePort; // plain TCP on 127.0.0.1; 0 picks a free port
    std::optional<std::uint16_t> wifiPort;  // TLS with the pairing key
    std::string wifiAddress = "0.0.0.0";
    std::vector<std::uint8_t> key; // the pairing key, 32 bytes, for Wi-Fi
    bool announce = false;         // through avahi-publish-service

    std::string id = "ecran-simule";
    std::string name = "Écran simulé";
    DeviceType kind = DeviceType::ipad;
    std::string model = "screen-sim";
    ScreenDescription screen{2388, 1668, 2.0};

    // Sent after every accepted hello unless `request` is off.
    bool sendRequest = true;
    SessionRequest request;
    bool reports = true;
    bool decode = true;
    std::string lastPicture; // where the last decoded picture goes at the end (PPM); empty: nowhere

    struct Step {
        std::chrono::milliseconds after;
        Command command;
    };
    std::vector<Step> script;
    bool scriptFromStart = false; // else from the first video frame
    std::optional<std::chrono::milliseconds> quitAfter;
};

// The options, or the reason they cannot be read.
struct ParsedOptions {
    std::optional<SimOptions> options;
    std::string error;
    bool help = false;
};
ParsedOptions parseOptions(const std::vector<std::string>& arguments);
const char* usageText();

// 64 hexadecimal digits, or a file holding them (or the 32 raw bytes).
std::optional<std::vector<std::uint8_t>> parseKeyHex(const std::string& text);
std::optional<std::vector<std::uint8_t>> readKeyFile(const std::string& path, std::string& error);

} // namespace kestrion::sim
