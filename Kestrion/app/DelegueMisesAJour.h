#pragma once

#include "platform/log/SystemLog.h"
#include "platform/update/UpdaterDelegate.h"

#include <functional>
#include <memory>
#include <string>

namespace kestrion {

// What the updater calls back, on the main thread: it answers the updater's
// questions (gentle reminders, no window for a scheduled update), writes a line
// for every step and tells the model when an update becomes or stops being
// pending.
class DelegueMisesAJour final : public UpdaterDelegate {
public:
    explicit DelegueMisesAJour(std::shared_ptr<SystemLog> journal);

    // Set by MisesAJour; none: nothing is told.
    std::function<void(bool)> surDisponible;

    void didFindValidUpdate(const UpdateItem& item) override;
    void didNotFindUpdate(const UpdateError& error) override;
    void userDidMakeChoice(int choice, const UpdateItem& item, const UserUpdateState& state) override;
    void didDownloadUpdate(const UpdateItem& item) override;
    void failedToDownloadUpdate(const UpdateItem& item, const UpdateError& error) override;
    void didExtractUpdate(const UpdateItem& item) override;
    void willInstallUpdate(const UpdateItem& item) override;
    bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) override;
    void willRelaunchApplication() override;
    void didAbortWithError(const UpdateError& error) override;
    void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateError>& error) override;
    bool supportsGentleScheduledUpdateReminders() override { return true; }
    bool shouldHandleShowingScheduledUpdate(const UpdateItem&, bool) override { return false; }
    void willHandleShowingUpdate(bool handleShowing, const UpdateItem& item, const UserUpdateState& state) override;
    void didReceiveUserAttention(const UpdateItem& item) override;
    void willFinishUpdateSession() override;

private:
    void disponible(bool valeur) {
        if (surDisponible) surDisponible(valeur);
    }
    std::shared_ptr<SystemLog> journal_;
};

// "<description> (<domaine> <code>)"
std::string texteErreur(const UpdateError& error);
// The updater's name and version as log lines give them: "kestrion-updater 1.0".
std::string nomDuCadriciel();

} // namespace kestrion
