#pragma once

#include "Kestrion/engine/CableDiscovery.h"
#include "Kestrion/engine/HostEngine.h"
#include "engine/cable/support/CableTestSupport.h"
#include "engine/support/EngineRig.h"
#include "engine/support/Screen.h"
#include "kit/ByteLink.h"
#include "kit/Hello.h"
#include "platform/defaults/UserDefaults.h"
#include "tools/fake-usbmuxd/FakeUsbmuxd.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

// A USB cable for an engine rig: the cable discovery the engine makes at its
// start listens to a multiplexer daemon of our own, one device there trusts
// this computer, and a Connect to it is forwarded to a loopback port where the
// test plays the screen. Start the rig with `options()`.
class CableScene final {
public:
    static constexpr std::int64_t deviceID = 7;
    static constexpr const char* serial = "00008103-001A2B3C4D5E6F70";

    explicit CableScene(EngineRig& rig);
    ~CableScene();
    CableScene(const CableScene&) = delete;
    CableScene& operator=(const CableScene&) = delete;

    // Whether the daemon and the screen's port could be made.
    bool ready() const { return ready_; }
    // The rig's options with the cable on.
    HostEngine::Options options() const;

    // The device is plugged in; waits until the discovery heard of it.
    bool plugIn();
    // Moves the virtual clock one search period at a time, past the longest
    // back-off at most, until the engine's next Connect through the daemon
    // succeeds.
    bool connects();
    // The far end of the stream the engine connected: `hello`'s screen, waited
    // for until it holds the host's hello and an answer to its own (the
    // acknowledgement or the end of the link); none: a far end that never speaks
    // (then nullptr).
    std::shared_ptr<Screen> answer(std::optional<Hello> hello = screenHello());
    // plugIn, connects and answer in one; nullptr when a step failed.
    std::shared_ptr<Screen> screen(std::optional<Hello> hello = screenHello());

    // How the daemon answers the next Connects: refused by the device, or
    // forwarded to the screen's port.
    void refuseConnects();
    void forwardConnects();

    // What the discovery holds of the device: refusals since the attach or the
    // last reset (none: not a candidate), and whether it was stored as known.
    std::optional<std::int64_t> refusals() const;
    bool storedAsKnown() const;

    // The screen's end of the latest stream the engine connected.
    std::shared_ptr<ByteLink> end() const { return ends_.empty() ? nullptr : ends_.back(); }
    FakeUsbmuxd& daemon() { return daemon_; }
    const std::shared_ptr<CableDiscovery>& discovery() const { return discovery_; }

private:
    EngineRig& rig_;
    FakeUsbmuxd daemon_;
    testing::LoopbackListener port_;
    // Shared with the rig's maker, so it outlives the discovery the engine keeps.
    std::shared_ptr<MemoryDefaults> defaults_ = std::make_shared<MemoryDefaults>();
    std::shared_ptr<CableDiscovery> discovery_;
    // The screens' ends, closed at the end so no reader waits on them.
    std::vector<std::shared_ptr<ByteLink>> ends_;
    bool ready_ = false;
};

} // namespace kestrion::test
