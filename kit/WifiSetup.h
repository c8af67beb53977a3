#pragma once

#include "kit/PeerInfo.h"
#include "kit/WifiSetupRefusal.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrion {

// Progress of the Wi-Fi key hand-over on the cable, as the interface sees it.
// Every case but idle names the screen concerned; refused also says why.
class WifiSetup {
public:
    enum class Case : std::uint8_t {
        inProgress,
        waitingForScreen,
        replaceRequested,
        ready,
        refused,
        storedHere,
        failed,
        idle
    };

    static WifiSetup inProgress(PeerInfo peer) { return {Case::inProgress, std::move(peer)}; }
    static WifiSetup waitingForScreen(PeerInfo peer) { return {Case::waitingForScreen, std::move(peer)}; }
    static WifiSetup replaceRequested(PeerInfo peer) { return {Case::replaceRequested, std::move(peer)}; }
    static WifiSetup ready(PeerInfo peer) { return {Case::ready, std::move(peer)}; }
    static WifiSetup refused(PeerInfo peer, WifiSetupRefusal why) { return {Case::refused, std::move(peer), why}; }
    static WifiSetup storedHere(PeerInfo peer) { return {Case::storedHere, std::move(peer)}; }
    static WifiSetup failed(PeerInfo peer) { return {Case::failed, std::move(peer)}; }
    static WifiSetup idle() { return {}; }

    WifiSetup() = default;

    Case which() const { return case_; }
    bool is(Case c) const { return case_ == c; }
    // The screen concerned; nothing for idle.
    const std::optional<PeerInfo>& peer() const { return peer_; }
    std::optional<WifiSetupRefusal> refusal() const { return refusal_; }

    // "inProgress", "refused(macKeychain)", "idle".
    std::string label() const;

    bool operator==(const WifiSetup&) const = default;

private:
    WifiSetup(Case c, PeerInfo peer, std::optional<WifiSetupRefusal> why = std::nullopt)
        : case_(c), peer_(std::move(peer)), refusal_(why) {}

    Case case_ = Case::idle;
    std::optional<PeerInfo> peer_;
    std::optional<WifiSetupRefusal> refusal_;
};

} // namespace kestrion
