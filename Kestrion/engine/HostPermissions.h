#pragma once

#include "Kestrion/pipeline/LineLog.h"
#include "kit/PermissionState.h"
#include "kit/Publisher.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/permissions/PermissionBackend.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kestrion {

// The two desktop permissions the host needs, screen recording and input, as
// published states. Input is re-read every second once it was asked for;
// screen recording every second for two minutes after each request, and on
// demand. Everything runs on the main thread; only the content query runs on
// the probe queue.
class HostPermissions final : public std::enable_shared_from_this<HostPermissions> {
public:
    static constexpr const char* screenRecordingAskedKey = "permissions.screenRecording.asked";
    static constexpr const char* screenRecordingWasGrantedKey = "permissions.screenRecording.wasGranted";
    static constexpr const char* inputAskedKey = "permissions.input.asked";
    static constexpr const char* inputWasGrantedKey = "permissions.input.wasGranted";
    static constexpr std::chrono::seconds probeWindow{120};
    static constexpr std::chrono::seconds tickInterval{1};

    struct Environment {
        std::shared_ptr<PermissionBackend> backend;
        UserDefaults* defaults = nullptr; // none: standardDefaults()
        const Clock* clock = nullptr;     // none: systemClock()
        MainExecutor* main = nullptr;     // the main thread; required
        LineLog* log = nullptr;           // required
        // Fires the one-second timer, which hops to main; none: a queue of its own.
        std::shared_ptr<DispatchQueue> timerQueue;
        // Runs the content query; none: a queue of its own.
        std::shared_ptr<DispatchQueue> probeQueue;
    };

    // On the main thread: reads both states from the desktop and the stored
    // flags and logs them.
    static std::shared_ptr<HostPermissions> create(Environment environment);
    ~HostPermissions();
    HostPermissions(const HostPermissions&) = delete;
    HostPermissions& operator=(const HostPermissions&) = delete;

    const Published<PermissionState>& screenRecording() const { return screenRecording_; }
    const Published<PermissionState>& input() const { return input_; }

    // Once; a second call does nothing. The timer is cancelled when the model goes.
    void startTimer();
    void requestScreenRecording();
    void requestInput();
    void recheck(const std::string& reason);
    void setScreenRecording(PermissionState state);

    void refreshInput();
    void probeScreenRecording();
    void tick();

    bool probing() const { return probing_; }
    bool screenRecordingSimulated() const { return screenRecordingSimulated_; }
    // Until when screen recording is re-read every second, on the steady clock.
    std::optional<std::chrono::steady_clock::time_point> probeUntil() const { return probeUntil_; }

private:
    explicit HostPermissions(Environment environment);

    bool flag(const char* key) const;
    void setFlag(const char* key);
    bool inputAllowedNow();
    // The conditions under which a probe may run.
    bool mayProbe() const;
    void probeAnswered(bool available);
    void openProbeWindow();

    std::shared_ptr<PermissionBackend> backend_;
    UserDefaults& defaults_;
    const Clock& clock_;
    MainExecutor* main_;
    LineLog& log_;
    std::shared_ptr<DispatchQueue> timerQueue_;
    std::shared_ptr<DispatchQueue> probeQueue_;

    Published<PermissionState> screenRecording_{PermissionState::unknown};
    Published<PermissionState> input_{PermissionState::unknown};
    std::unique_ptr<RepeatingTimer> timer_;
    bool probing_ = false;
    std::optional<std::chrono::steady_clock::time_point> probeUntil_;
    // Simulated states are neither requested, re-read nor probed; nothing here sets them.
    bool screenRecordingSimulated_ = false;
    bool inputSimulated_ = false;
};

} // namespace kestrion
