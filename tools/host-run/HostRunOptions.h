#pragma once

#include "kit/PermissionState.h"
#include "platform/bonjour/NetworkEndpoint.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::hostrun {

// The headless host's command line: the engine's options (test switches
// included), the frame source, the encoder and a pairing key kept in memory.
struct HostRunOptions {
    std::optional<std::string> usbmuxdSocket;
    bool cable = true;
    std::optional<std::string> onlyDevice;
    std::optional<HostPortEndpoint> wifiDirect;
    std::optional<std::string> wifiDirectScreen;
    std::optional<HostPortEndpoint> wifiFake;
    bool bonjour = false;
    bool wrongPairingKey = false;

    // A pairing key kept in memory for one screen id.
    std::optional<std::string> pairScreen;
    std::vector<std::uint8_t> pairKey;

    enum class Source { automatic, pattern, x11 };
    Source source = Source::automatic;
    std::string x11Display; // empty: $DISPLAY
    int framesPerSecond = 30;
    enum class Encoder { hevc, passThrough };
    Encoder encoder = Encoder::hevc;
    std::int64_t bitsPerSecond = 20'000'000;
    bool displayOnRequest = true;
    bool keyboard = false;
    PermissionState screenRecording = PermissionState::granted;
    PermissionState input = PermissionState::granted;

    std::string id = "kestrion-host-run";
    std::string model = "host-run";
    std::optional<std::chrono::milliseconds> runFor;
};

struct ParsedHostRunOptions {
    std::optional<HostRunOptions> options;
    std::string error;
    bool help = false;
};
ParsedHostRunOptions parseHostRunOptions(const std::vector<std::string>& arguments);
const char* hostRunUsage();

// "10.0.0.2:38471", "[fe80::1%eth0]:38471" or "localhost:38471".
std::optional<HostPortEndpoint> parseHostPort(const std::string& text);

} // namespace kestrion::hostrun
