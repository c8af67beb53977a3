#pragma once

#include "Kestrion/engine/HostEngine.h"
#include "Kestrion/engine/HostPermissions.h"
#include "kit/DisplaySide.h"
#include "kit/DisplaySize.h"
#include "kit/Publisher.h"
#include "Kestrion/pipeline/FrameSource.h"
#include "kit/SessionMonitor.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainExecutor.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// The application's owner of the engine: the session monitor and the permission
// model it creates, the engine made on first use, the start-up sequence (the
// options, the restored display choices, the callbacks, the permission states),
// and the engine's quit when the application ends. Everything here runs on the
// main thread except what it queues onto the engine.
class EngineLauncher final : public std::enable_shared_from_this<EngineLauncher> {
public:
    static constexpr const char* sizeKey = "display.size";
    static constexpr const char* sideKey = "display.side";
    static constexpr const char* installationKey = "installation.id";
    static constexpr const char* productNamePath = "/sys/class/dmi/id/product_name";
    // ARM machines have no DMI; their firmware names the board here.
    static constexpr const char* deviceTreeModelPath = "/proc/device-tree/model";
    static constexpr const char* pairingService = "com.quillhaven.kestrion.pairing";
    // Longest the application's end waits for the engine's bye, so that a blocked
    // engine queue cannot hang a logout.
    static constexpr std::chrono::seconds quitLimit{2};
    // More than any firmware's product name; a longer file is cut here.
    static constexpr std::size_t productNameLimit = 4096;

    struct Environment {
        MainExecutor* main = nullptr;      // required
        MeasurementLog* journal = nullptr; // required: the program's one log
        UserDefaults* defaults = nullptr;  // none: standardDefaults()
        // The permission model's own needs; its main thread, log and defaults default to
        // these. No backend allows nothing: the desktop owner passes makePermissionBackend().
        HostPermissions::Environment permissions;
        // Makes the engine over the monitor; none: HostEngine::create with `engine`.
        std::function<std::shared_ptr<HostEngine>(std::shared_ptr<SessionMonitor>)> makeEngine;
        HostEngine::Environment engine;
        // The capture source the start hands to the engine; none: no source.
        std::function<std::shared_ptr<FrameSource>()> makeSource;
        // The pairing store of the start's options; none: the keychain's, service pairingService.
        std::function<std::shared_ptr<PairingStore>()> makePairingStore;
        // Where the hardware model is read, in turn.
        std::vector<std::filesystem::path> modelPlaces{productNamePath, deviceTreeModelPath};
        std::chrono::milliseconds quitLimit = EngineLauncher::quitLimit;
        // Runs the quit work and answers whether it ended within the limit; none:
        // on a thread of its own, waited for at most quitLimit. Tests on the manual
        // dispatcher run it in place.
        std::function<bool(std::function<void()>, std::chrono::milliseconds)> runWithLimit;
    };

    // Creates the monitor and the permission model, which reads the desktop's
    // states at once, and follows the application's end (QCoreApplication::aboutToQuit)
    // when an application object exists.
    static std::shared_ptr<EngineLauncher> create(Environment environment);
    EngineLauncher(const EngineLauncher&) = delete;
    EngineLauncher& operator=(const EngineLauncher&) = delete;

    const std::shared_ptr<SessionMonitor>& monitor() const { return monitor_; }
    MeasurementLog& journal() const { return journal_; }
    const std::shared_ptr<HostPermissions>& permissions() const { return permissions_; }
    // Made on first use, then kept.
    std::shared_ptr<HostEngine> engine();

    // The text under "installation.id"; made (a random UUID, upper case) and stored on first use.
    std::string installationIdentifier();
    // The firmware's name of the machine: the first of the places that reads;
    // none when none does.
    std::optional<std::string> hardwareModel() const;
    static std::optional<std::string> hardwareModel(const std::filesystem::path& path);
    HostEngine::Identity identity();

    // The application's options, Bonjour, a display on request and input
    // following the permission on, the keychain pairing store.
    HostEngine::Options options();
    // Once: the options, the restored size and side, the callbacks, the
    // permission states pushed and their timer, then the engine's start queued.
    void start();
    bool wifiEnabled() const { return wifiEnabled_; }

    // Installs onSizeChosen, onSideChosen and onCaptureAuthorization straight into
    // the engine; call before the engine's start is queued.
    void installCallbacks();
    // Every value either permission state publishes leads, through a later
    // main-thread task, to pushPermissions(); the first comes at once.
    void followPermissions();
    // Hands both permission states to the engine as its host status (queued).
    void pushPermissions();
    // At termination: a running engine is stopped for quitting (its bye sent),
    // waiting at most quitLimit for the engine queue. Returns whether it finished.
    bool willTerminate();

    static void saveSize(UserDefaults& defaults, DisplaySize size, const std::string& key);
    static void saveSide(UserDefaults& defaults, DisplaySide side, const std::string& key);
    // true: a capture start succeeded; false: refused for want of screen recording.
    // Returns at once; the state changes in a main-thread task.
    static void noteCaptureAuthorization(bool allowed, std::shared_ptr<HostPermissions> permissions,
                                         UserDefaults& defaults, MainExecutor& main);

private:
    explicit EngineLauncher(Environment environment);

    Environment environment_;
    MeasurementLog& journal_;
    UserDefaults& defaults_;
    std::shared_ptr<SessionMonitor> monitor_;
    std::shared_ptr<HostPermissions> permissions_;
    std::shared_ptr<HostEngine> engine_;
    std::vector<Subscription> observers_;
    std::shared_ptr<void> terminationObserver_;
    bool wifiEnabled_ = false;
};

} // namespace kestrion
