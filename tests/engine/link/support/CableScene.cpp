/*
 * Gives an EngineRig a cable made of a fake usbmuxd daemon and a loopback port on which the test
 * plays the screen. The constructor points USBMux at the daemon and supplies the rig's cable
 * discovery, so a scene must exist before the engine is started with its options. A test then
 * plugs the device in, waits for the connection and answers it, or has screen() do all three. The
 * destructor undoes the settings that outlive the scene.
 */
#include "engine/link/support/CableScene.h"

#include "Kestrion/engine/FileDescriptorLink.h"
#include "Kestrion/engine/USBMux.h"
#include "kit/SessionTimings.h"
#include "support/TestJournal.h"

#include <algorithm>

namespace kestrion::test {

namespace {

constexpr const char* connectedLine = "câble : Connect OK vers le port";

// The longest wait between two cable attempts, in search periods, and one more.
constexpr int longestBackOffPeriods = 31;

} // namespace

CableScene::CableScene(EngineRig& rig) : rig_(rig), daemon_(testing::uniqueSocketPath("link")) {
    // If either the daemon or the port fails, nothing else is set up, and plugIn() then returns
    // false instead of waiting.
    ready_ = daemon_.start() && port_.port() != 0;
    if (!ready_) return;
    USBMux::setSocketPath(daemon_.socketPath());
    for (const std::string& id : USBMux::pairRecordIdentifiers(serial)) daemon_.addPairRecord(id);
    daemon_.setConnectAnswer(deviceID, FakeUsbmuxd::ConnectAnswer::forward(port_.port()));
    rig.makeCable = [this, defaults = defaults_, &clock = rig.dispatcher.clock()](std::shared_ptr<DispatchQueue> queue,
                                                                                  std::optional<std::string> only) {
        // Kept by the scene as well as returned, so that refusals() can read the candidates and
        // the destructor can stop it.
        discovery_ = std::make_shared<CableDiscovery>(std::move(queue), std::move(only), clock, test::journal(),
                                                      *defaults);
        return discovery_;
    };
}

// The factory set in the constructor captures `this`, so it is replaced before the scene goes.
CableScene::~CableScene() {
    // The engine keeps its discovery, which reads the defaults: they stay with the rig.
    rig_.makeCable = [defaults = defaults_](std::shared_ptr<DispatchQueue>, std::optional<std::string>) {
        (void)defaults;
        return std::shared_ptr<CableDiscovery>();
    };
    for (const auto& end : ends_) end->close();
    if (discovery_) discovery_->stop();
    daemon_.stop();
    // The path is shared by the whole process; left as it was, later tests would look for a daemon
    // that has stopped.
    USBMux::setSocketPath(USBMux::defaultSocketPath);
}

HostEngine::Options CableScene::options() const {
    HostEngine::Options o = rig_.options();
    o.cableEnabled = true;
    return o;
}

bool CableScene::plugIn() {
    if (!ready_) return false;
    const std::string line = "câble : appareil branché (mux device ID " + std::to_string(deviceID) + ")";
    // Counted beforehand so that plugging in again waits for a new line and is not satisfied by an
    // old one.
    const std::size_t before = rig_.lines(line).size();
    daemon_.attach(deviceID, serial);
    return rig_.runUntil([&] { return rig_.lines(line).size() > before; });
}

bool CableScene::connects() {
    const std::size_t before = rig_.lines(connectedLine).size();
    const auto period = SessionTimings::duration(SessionTimings{}.retryInterval);
    for (int i = 0; i < longestBackOffPeriods; ++i) {
        // Advances one search period at a time and stops at the first new connection, so the clock
        // goes no further than needed.
        rig_.advance(period);
        if (rig_.lines(connectedLine).size() > before) return true;
    }
    return false;
}

std::shared_ptr<Screen> CableScene::answer(std::optional<Hello> hello) {
    const int descriptor = port_.acceptOne();
    if (descriptor < 0) return nullptr;
    auto end = std::make_shared<FileDescriptorLink>(descriptor);
    ends_.push_back(end);
    if (!hello) {
        // A silent far end: it stays open through `ends_` but never says hello. The null returned
        // here looks the same as a failed accept.
        end->open([](std::vector<std::uint8_t>) {}, [](const std::string&) {});
        rig_.run();
        return nullptr;
    }
    std::shared_ptr<Screen> screen = Screen::start(end, *hello, rig_.screenQueue, rig_.dispatcher.clock());
    // A loss ends the wait as well as an acknowledgement, so a screen the engine turns away is
    // returned too.
    rig_.runUntil([&] { return screen->hostHello && (!screen->acks().empty() || !screen->losses.empty()); });
    rig_.run();
    return screen;
}

std::shared_ptr<Screen> CableScene::screen(std::optional<Hello> hello) {
    if (!plugIn() || !connects()) return nullptr;
    return answer(std::move(hello));
}

void CableScene::refuseConnects() { daemon_.setConnectAnswer(deviceID, FakeUsbmuxd::ConnectAnswer::code(3)); }

void CableScene::forwardConnects() {
    daemon_.setConnectAnswer(deviceID, FakeUsbmuxd::ConnectAnswer::forward(port_.port()));
}

std::optional<std::int64_t> CableScene::refusals() const {
    if (!discovery_) return std::nullopt;
    const auto& all = discovery_->candidates();
    auto it = all.find(deviceID);
    // Empty means the device is not a candidate, which differs from a candidate with zero
    // refusals.
    if (it == all.end()) return std::nullopt;
    return it->second.refusals;
}

bool CableScene::storedAsKnown() const {
    std::optional<std::vector<std::string>> stored = defaults_->strings(CableDiscovery::knownKey);
    // Known devices are stored under a short hash, so the serial itself would not be found.
    return stored && std::count(stored->begin(), stored->end(), CableDiscovery::shortHash(serial)) > 0;
}

} // namespace kestrion::test
