#pragma once

#include "platform/clock/Clock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/http/HttpClient.h"
#include "platform/update/UpdateError.h"
#include "platform/update/UpdateItem.h"
#include "platform/update/SignatureCheck.h"
#include "platform/update/UpdateUserDriver.h"
#include "platform/update/UpdaterConfiguration.h"
#include "platform/update/UpdaterDelegate.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// The program's updater: checks the feed, on the person's request or on a
// schedule, and for a newer version downloads the archive, checks its Ed25519
// signature before anything else reads it, unpacks it beside the install folder
// and swaps it in when the program quits. Main thread only; network and file
// work runs on its own queue.
class Updater final : public std::enable_shared_from_this<Updater> {
public:
    static constexpr const char* frameworkName = "kestrion-updater";
    static constexpr const char* frameworkVersion = "1.0";
    // Its own stored settings, beside the program's.
    static constexpr const char* automaticChecksKey = "updater.automaticChecks";
    static constexpr const char* skippedVersionKey = "updater.skippedVersion";
    static constexpr const char* lastCheckKey = "updater.lastCheck";

    static std::shared_ptr<Updater> create(UpdaterConfiguration configuration, QueueFactory& queues, MainExecutor& main,
                                           UserDefaults& defaults, const Clock& clock);
    ~Updater();

    void setDelegate(std::weak_ptr<UpdaterDelegate> delegate) { delegate_ = std::move(delegate); }
    void setUserDriver(std::shared_ptr<UpdateUserDriver> driver) { driver_ = std::move(driver); }

    // Once. Fails without a feed, without a valid key or with a feed that is not
    // HTTPS; then nothing else does anything.
    std::optional<UpdateError> start();
    bool started() const { return started_; }

    // The person's own check: fresh from the feed, with the window.
    void checkForUpdates();

    std::string feedUrl() const { return configuration_.feedUrl; }
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    std::chrono::seconds updateCheckInterval() const { return configuration_.checkInterval; }
    bool automaticallyDownloadsUpdates() const { return false; }
    bool sendsSystemProfile() const { return false; }

    // An update verified and unpacked, waiting for the quit.
    std::optional<UpdateItem> stagedUpdate() const;
    // At quit: swaps the staged update into the install folder. True when one
    // was installed.
    bool installAtQuit();

private:
    struct Staged {
        UpdateItem item;
        std::filesystem::path folder;
    };
    struct Cycle;

    Updater(UpdaterConfiguration configuration, QueueFactory& queues, MainExecutor& main, UserDefaults& defaults,
            const Clock& clock);

    void schedule();
    void beginCycle(UpdateCheckKind kind);
    // One HTTPS GET on the work queue; `then` runs on the main thread while the updater lives.
    void fetch(const std::string& url, std::size_t maxBytes, std::chrono::seconds timeout,
               std::function<void(Updater&, HttpResponse, std::string problem)> then);
    void feedArrived(std::shared_ptr<Cycle> cycle, bool ok, long status, std::string body, std::string problem);
    void present(std::shared_ptr<Cycle> cycle);
    void choiceMade(std::shared_ptr<Cycle> cycle, UpdateChoice choice);
    void download(std::shared_ptr<Cycle> cycle);
    void downloaded(std::shared_ptr<Cycle> cycle, bool ok, std::string body, std::string problem);
    void unpacked(std::shared_ptr<Cycle> cycle, std::optional<UpdateError> error, std::filesystem::path folder);
    void abort(std::shared_ptr<Cycle> cycle, const UpdateError& error);
    void finish(std::shared_ptr<Cycle> cycle, const std::optional<UpdateError>& error);
    bool packageManaged() const;
    std::shared_ptr<UpdaterDelegate> delegate() const { return delegate_.lock(); }

    UpdaterConfiguration configuration_;
    MainExecutor& main_;
    UserDefaults& defaults_;
    const Clock& clock_;
    // Set when the updater goes, so a transfer under way does not hold up the quit.
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<DispatchQueue> work_;
    std::weak_ptr<UpdaterDelegate> delegate_;
    std::shared_ptr<UpdateUserDriver> driver_;
    bool started_ = false;
    std::optional<SignatureCheck> key_;
    std::shared_ptr<Cycle> cycle_; // the check under way, if any
    std::optional<Staged> staged_;
    std::uint64_t scheduleGeneration_ = 0;
};

} // namespace kestrion
