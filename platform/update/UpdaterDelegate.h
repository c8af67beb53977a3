#pragma once

#include "platform/update/UpdateError.h"
#include "platform/update/UpdateItem.h"

#include <functional>
#include <optional>

namespace kestrion {

// Who started a check.
enum class UpdateCheckKind : int { userInitiated = 0, background = 1 };

// What the person chose in the window. The numbers are what the delegate logs.
enum class UpdateChoice : int { skip = 0, install = 1, later = 2 };

// Where an update stands when the window shows it.
struct UserUpdateState {
    enum class Stage { notDownloaded, readyToInstall };
    Stage stage = Stage::notDownloaded;
    bool userInitiated = false;
    // The program belongs to the system's package manager: the window says so,
    // and nothing is downloaded.
    bool packageManaged = false;
};

// What the updater reports and asks, on the main thread. Every call has a
// neutral default so a delegate answers only what it cares about.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    virtual void didFindValidUpdate(const UpdateItem&) {}
    virtual void didNotFindUpdate(const UpdateError&) {}
    virtual void userDidMakeChoice(int /*choice*/, const UpdateItem&, const UserUpdateState&) {}
    virtual void didDownloadUpdate(const UpdateItem&) {}
    virtual void failedToDownloadUpdate(const UpdateItem&, const UpdateError&) {}
    // Called only once the signature matched and the archive is unpacked.
    virtual void didExtractUpdate(const UpdateItem&) {}
    virtual void willInstallUpdate(const UpdateItem&) {}
    // The update waits for the quit. This updater never installs while the
    // program runs: `installNow` does nothing and the answer changes nothing.
    virtual bool willInstallUpdateOnQuit(const UpdateItem&, std::function<void()> installNow) {
        (void)installNow;
        return false;
    }
    virtual void willRelaunchApplication() {}
    virtual void didAbortWithError(const UpdateError&) {}
    virtual void didFinishUpdateCycle(UpdateCheckKind, const std::optional<UpdateError>&) {}

    // The window's side.
    virtual bool supportsGentleScheduledUpdateReminders() { return false; }
    virtual bool shouldHandleShowingScheduledUpdate(const UpdateItem&, bool immediateFocus) {
        (void)immediateFocus;
        return true;
    }
    virtual void willHandleShowingUpdate(bool handleShowing, const UpdateItem&, const UserUpdateState&) {
        (void)handleShowing;
    }
    virtual void didReceiveUserAttention(const UpdateItem&) {}
    virtual void willFinishUpdateSession() {}
};

} // namespace kestrion
