#pragma once

#include "Kestrion/app/EngineOperations.h"
#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/app/RaccordMac.h"
#include "Kestrion/app/TelemetryReporter.h"
#include "Kestrion/engine/HostPermissions.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "kit/SessionMonitor.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/log/SystemLog.h"
#include "platform/login/FakeLoginItem.h"
#include "platform/permissions/FakePermissionBackend.h"
#include "platform/url/UrlOpener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrion::test {

// Records every engine operation queued, in order.
class RecordingEngine final : public EngineOperations {
public:
    std::vector<std::string> calls;
    void choose(std::optional<DisplayModeRequest> mode, std::optional<DisplaySize> size) override {
        calls.push_back("choose(" + (mode ? std::string(rawValue(*mode)) : std::string("-")) + ", " +
                        (size ? std::string(rawValue(*size)) : std::string("-")) + ")");
    }
    void openWifiByCable(const std::string& id) override { calls.push_back("openWifiByCable(" + id + ")"); }
    void acknowledgeWifiSetupEnd() override { calls.push_back("acknowledgeWifiSetupEnd"); }
    void forget(const std::string& id) override { calls.push_back("forget(" + id + ")"); }
    void searchNow() override { calls.push_back("searchNow"); }
    void stopDisplayFromMac() override { calls.push_back("stopDisplayFromMac"); }
};

class RecordingTelemetry final : public TelemetryReporter {
public:
    struct Call {
        SessionState state;
        PermissionState screenRecording;
        PermissionState input;
        bool displayRequested;
        bool displayFailed;
    };
    std::vector<Call> calls;
    void update(const SessionState& state, PermissionState screenRecording, PermissionState input,
                bool displayRequested, bool displayFailed) override {
        calls.push_back({state, screenRecording, input, displayRequested, displayFailed});
    }
};

class SilentSystemLog final : public SystemLog {
public:
    void write(const std::string&) override {}
};

// A bridge over a real session monitor and permission model (desktop answers
// faked), a recording engine, a fake login item and a log of its own.
class BridgeRig {
public:
    BridgeRig();
    virtual ~BridgeRig();
    BridgeRig(const BridgeRig&) = delete;
    BridgeRig& operator=(const BridgeRig&) = delete;

    // Makes the permission model (reads the backend now) and the bridge.
    void make();
    // make() and demarrer(), then every task due.
    void start();
    void run() { dispatcher.runUntilIdle(); }

    // The whole "interface : menu …" lines written since the last call.
    std::vector<std::string> takeInterfaceLines();
    std::vector<std::string> lines(const std::string& prefix) const { return capture.linesStartingWith(prefix); }

    std::string menuCode() const;
    std::string stepCode() const;
    std::string sign() const;

    // Writes as the engine does, on the main thread.
    void linkCable(PeerInfo peer);
    void inSession(LinkKind kind);

    static PeerInfo ipad(std::string id = "E1", std::string name = "iPad de Léa");
    void setInputGranted();

    std::filesystem::path folder;
    ManualDispatcher dispatcher;
    MemoryDefaults defaults;
    MeasurementLog::LogCapture capture;
    std::unique_ptr<MeasurementLog> journal;
    std::shared_ptr<SessionMonitor> monitor = std::make_shared<SessionMonitor>();
    std::shared_ptr<FakePermissionBackend> backend = std::make_shared<FakePermissionBackend>();
    std::shared_ptr<HostPermissions> permissions;
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
    std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    // When set, the bridge uses this one instead of the fake.
    std::shared_ptr<LoginItem> realLoginItem;
    // When true, the bridge makes its own host telemetry.
    bool ownTelemetry = false;
    std::shared_ptr<RecordingUrlOpener> browser = std::make_shared<RecordingUrlOpener>();
    Signal becameActive;
    std::shared_ptr<PresentationMac> presentation = std::make_shared<PresentationMac>();
    std::shared_ptr<RaccordMac> bridge;
    bool wifiEnabled = false;
    int launcherStarts = 0;
    int updateChecks = 0;
    std::optional<std::string> supportAddress = std::string("https://support.example.test/support");
    // Lines written before the launcher was started, to check the order of the start.
    std::size_t linesAtLauncherStart = 0;

private:
    std::size_t interfaceSeen_ = 0;
};

// For TEST_F.
class BridgeFixture : public ::testing::Test, public BridgeRig {};

} // namespace kestrion::test
