/*
 * Builds the bridge over fakes, drives it with a hand-run dispatcher and reads back what it wrote.
 * make() copies the rig's public fields into the two environments, so a test that wants another
 * engine, login item or support address sets the field before make() or start(). The helpers that
 * write to the monitor or the backend then run the dispatcher until idle, so their effects are
 * there when they return.
 */
#include "app/support/BridgeRig.h"
#include "support/TestJournal.h"

#include <atomic>

#include <unistd.h>

namespace kestrion::test {

namespace {
// Together with the pid, keeps folder names apart between rigs of one process and between test
// processes running at once.
std::atomic<int> made{0};
}

BridgeRig::BridgeRig() {
    folder = std::filesystem::temp_directory_path() /
             ("kestrion-bridge-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    // Pids come round again, so a folder of the same name may be left from a process that ended
    // without its destructor.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    journal = std::make_unique<MeasurementLog>(folder, dispatcher.clock(), dispatcher.queue("kestrion.journal"),
                                               std::make_shared<SilentSystemLog>());
}

BridgeRig::~BridgeRig() {
    // The bridge goes first, then the queued tasks run while the members its callbacks reach
    // through `this` still exist.
    bridge.reset();
    dispatcher.runUntilIdle();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void BridgeRig::make() {
    HostPermissions::Environment env;
    env.backend = backend;
    env.defaults = &defaults;
    env.clock = &dispatcher.clock();
    env.main = &dispatcher.main();
    env.log = &test::journal();
    env.timerQueue = dispatcher.queue("main.timer");
    env.probeQueue = dispatcher.queue("kestrion.autorisations");
    permissions = HostPermissions::create(env);

    RaccordMac::Environnement e;
    e.main = &dispatcher.main();
    e.monitor = monitor;
    e.permissions = permissions;
    e.moteur = engine;
    e.demarrerMoteur = [this] {
        ++launcherStarts;
        // Taken inside the callback, so it holds the number of menu lines already written when the
        // engine was asked to start.
        linesAtLauncherStart = capture.linesStartingWith("interface : menu").size();
        wifiEnabled = true;
    };
    e.wifiActive = [this] { return wifiEnabled; };
    e.verifierMisesAJour = [this] { ++updateChecks; };
    if (!ownTelemetry) e.mesure = telemetry;
    e.ouverture = realLoginItem ? realLoginItem : std::shared_ptr<LoginItem>(loginItem);
    e.navigateur = browser;
    e.adresseSupport = supportAddress;
    e.premierPlan = &becameActive;
    e.defaults = &defaults;
    e.journal = journal.get();
    bridge = RaccordMac::create(presentation, e);
}

void BridgeRig::start() {
    make();
    bridge->demarrer();
    run();
}

std::vector<std::string> BridgeRig::takeInterfaceLines() {
    auto all = capture.linesStartingWith("interface : menu ");
    // With 3 lines seen and 5 captured, this copies the last two. The min keeps the start within
    // the list if the capture ever holds fewer lines than were seen.
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(interfaceSeen_, all.size())),
                                   all.end());
    interfaceSeen_ = all.size();
    return fresh;
}

std::string BridgeRig::menuCode() const { return std::string(code(presentation->menuAffiche().cas())); }
std::string BridgeRig::stepCode() const { return std::string(code(presentation->etapeAffichee())); }
std::string BridgeRig::sign() const { return std::string(rawValue(presentation->signe())); }

void BridgeRig::linkCable(PeerInfo peer) {
    monitor->updateState(SessionState::linked(LinkKind::cable));
    monitor->updatePeer(std::move(peer));
    run();
}

void BridgeRig::inSession(LinkKind kind) {
    monitor->updateState(SessionState::inSession(kind));
    run();
}

PeerInfo BridgeRig::ipad(std::string id, std::string name) {
    return PeerInfo{std::move(id), std::move(name), DeviceType::ipad, std::string("iPad13,4"), "Kestrion 1.0"};
}

void BridgeRig::setInputGranted() {
    // Both the asked flag and the backend's answer must be in place before the refresh reads them.
    // Needs make() first, since `permissions` is null until then.
    defaults.set(HostPermissions::inputAskedKey, true);
    backend->postAllowed = true;
    permissions->refreshInput();
    run();
}

} // namespace kestrion::test
