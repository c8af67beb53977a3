#pragma once

#include "platform/update/UpdateError.h"
#include "platform/update/UpdaterDelegate.h"
#include "platform/update/UpdateItem.h"

#include <functional>

namespace kestrion {

// The updater's window, as the updater drives it; the Qt dialog in the
// interface is the real one. Every call comes on the main thread.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;

    // A newer version: the person answers once, with skip, install or later.
    // With `state.packageManaged` the window only says that the system's
    // package manager brings the update (install is then not offered).
    virtual void showUpdateFound(const UpdateItem& item, const UserUpdateState& state,
                                 std::function<void(UpdateChoice)> reply) = 0;
    virtual void showDownloading(const UpdateItem& item) = 0;
    // Verified and unpacked; installs when the program quits.
    virtual void showReadyToInstall(const UpdateItem& item) = 0;
    virtual void showUpToDate(const std::string& currentVersion) = 0;
    virtual void showError(const UpdateError& error) = 0;
};

} // namespace kestrion
