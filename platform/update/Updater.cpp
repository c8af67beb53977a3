/*
 * Runs one update cycle at a time, from reading the feed to an unpacked archive that waits for the
 * quit. The steps are fetch, feedArrived, present, choiceMade, download, downloaded and unpacked,
 * and a cycle can leave early at several of them through finish() or abort(). Slow work runs on
 * the work queue with copies of what it needs and posts its result to the main thread, where the
 * updater's state is read and changed. Results carry their cycle, and one that is no longer the
 * current cycle is dropped. start() must succeed before checks or timers do anything;
 * installAtQuit() later uses what unpacked() left in `staged_`.
 */
#include "platform/update/Updater.h"

#include "platform/http/CurlHttpClient.h"
#include "platform/update/ArchiveUnpacker.h"
#include "platform/update/UpdateFeed.h"
#include "platform/update/VersionCompare.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <span>

#include <system_error>

namespace kestrion {

namespace fs = std::filesystem;

namespace {

// Why a fetch failed, in the words the update errors are built from.
std::string problemOf(const HttpResponse& response, std::size_t maxBytes) {
    switch (response.failure.value_or(HttpFailure::transport)) {
    case HttpFailure::tooLarge: return "the answer is larger than " + std::to_string(maxBytes) + " bytes";
    case HttpFailure::cancelled: return "the transfer was cancelled";
    default: return response.error;
    }
}

// A view, not a copy: `body` must outlive the span.
std::span<const std::uint8_t> bytesOf(const std::string& body) {
    return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
}

} // namespace

// What one check knows, shared by the callbacks of its steps. Its address is its identity: a
// callback compares its own cycle with `cycle_` to see whether it still counts. `item` is empty
// until feedArrived() accepts a version, and the later steps read it without asking. `windowShown`
// decides whether later errors are shown and whether the delegate hears of the end of a session.
struct Updater::Cycle {
    UpdateCheckKind kind;
    std::optional<UpdateItem> item;
    UserUpdateState state;
    bool awaitingChoice = false;
    bool windowShown = false;
};

std::shared_ptr<Updater> Updater::create(UpdaterConfiguration configuration, QueueFactory& queues, MainExecutor& main,
                                         UserDefaults& defaults, const Clock& clock) {
    // The constructor is private, so std::make_shared cannot reach it. The object must be held by
    // a shared_ptr, since the callbacks depend on weak_from_this().
    return std::shared_ptr<Updater>(new Updater(std::move(configuration), queues, main, defaults, clock));
}

Updater::Updater(UpdaterConfiguration configuration, QueueFactory& queues, MainExecutor& main, UserDefaults& defaults,
                 const Clock& clock)
    : configuration_(std::move(configuration)), main_(main), defaults_(defaults), clock_(clock),
      work_(queues.makeQueue("kestrion.mises-a-jour")) {}

Updater::~Updater() {
    cancelled_->store(true);
    work_.reset(); // waits for the work queue, now quick
}

// A second call after a success returns no error and arms nothing again. A failed start leaves
// `started_` false, so checkForUpdates() and schedule() return at once.
std::optional<UpdateError> Updater::start() {
    if (started_) return std::nullopt;
    if (configuration_.feedUrl.empty()) {
        return makeUpdateError(UpdateErrorCode::notConfigured, "This build names no update feed.");
    }
    if (!isHttpsUrl(configuration_.feedUrl)) {
        return makeUpdateError(UpdateErrorCode::notHttps,
                               "The update feed address is not HTTPS: " + configuration_.feedUrl);
    }
    if (configuration_.publicKey.empty()) {
        return makeUpdateError(UpdateErrorCode::notConfigured, "This build has no key to check updates with.");
    }
    key_ = SignatureCheck::fromBase64(configuration_.publicKey);
    if (!key_) return makeUpdateError(UpdateErrorCode::badPublicKey, "The update key is not an Ed25519 public key.");
    // Set before schedule() below, which does nothing while this is false.
    started_ = true;
    // The schedule counts from the first start, so a program quit every day
    // still checks once an interval has passed.
    if (!defaults_.number(lastCheckKey)) {
        defaults_.set(lastCheckKey, std::chrono::duration<double>(clock_.now().time_since_epoch()).count());
    }
    // An update unpacked by an earlier run and never installed is stale now;
    // only a folder of the updater's own making goes.
    if (configuration_.installFolder) configuration_.installFolder->removeStaging(configuration_.personalRoot);
    schedule();
    return std::nullopt;
}

bool Updater::automaticallyChecksForUpdates() const { return defaults_.boolean(automaticChecksKey).value_or(true); }

void Updater::setAutomaticallyChecksForUpdates(bool on) {
    defaults_.set(automaticChecksKey, on);
    // schedule() raises the number only when it arms a timer. With `on` false it returns before
    // that, so without this line the old timer would still count as current.
    ++scheduleGeneration_; // drops the timer armed for the old setting
    schedule();
}

// Arms the timer for the next background check. Timers are not cancelled: each arming takes a new
// generation number, and an older timer finds that its number no longer matches and ends without
// effect.
void Updater::schedule() {
    if (!started_ || !automaticallyChecksForUpdates()) return;
    const std::uint64_t generation = ++scheduleGeneration_;
    const double interval = std::chrono::duration<double>(configuration_.checkInterval).count();
    double left = interval;
    // In seconds as stored: a stored date far off (or not a number) must not overflow.
    if (auto last = defaults_.number(lastCheckKey); last && std::isfinite(*last)) {
        const double now = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
        // A date in the future (a clock set back) waits one interval, no more.
        left = std::clamp(interval - (now - *last), 0.0, interval);
    }
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(left));
    // The weak pointer keeps a waiting timer from holding the updater alive. `main` is captured by
    // itself because the outer callback runs on the work queue and must not touch the updater.
    std::weak_ptr<Updater> weak = weak_from_this();
    MainExecutor* main = &main_;
    work_->after(delay, [weak, main, generation] {
        main->post([weak, generation] {
            auto self = weak.lock();
            if (!self || generation != self->scheduleGeneration_) return;
            // The timer does not disturb a cycle under way. When it does begin one, beginCycle()
            // stores the new date first, so the schedule() that follows counts from this check.
            if (!self->cycle_ && self->automaticallyChecksForUpdates()) self->beginCycle(UpdateCheckKind::background);
            self->schedule();
        });
    });
}

// While a fetch, download or unpack is running the call changes nothing; only a question still
// waiting for its answer is shown again. A check begun here also moves the stored date, so the
// timer is armed afresh.
void Updater::checkForUpdates() {
    if (!started_) return;
    if (cycle_) {
        // The window is up: bring it back rather than start a second cycle.
        if (cycle_->awaitingChoice) present(cycle_);
        return;
    }
    beginCycle(UpdateCheckKind::userInitiated);
    schedule();
}

void Updater::beginCycle(UpdateCheckKind kind) {
    auto cycle = std::make_shared<Cycle>();
    cycle->kind = kind;
    cycle->state.userInitiated = kind == UpdateCheckKind::userInitiated;
    cycle_ = cycle;
    // Stored before the answer is known, so a failed check counts too and the schedule does not
    // retry it at once.
    defaults_.set(lastCheckKey, std::chrono::duration<double>(clock_.now().time_since_epoch()).count());

    fetch(configuration_.feedUrl, configuration_.maxFeedBytes, std::chrono::seconds(30),
          [cycle](Updater& self, HttpResponse response, std::string problem) {
              self.feedArrived(cycle, response.ok(), response.status, std::move(response.body), std::move(problem));
          });
}

// `problem` is empty when the transfer itself worked, whatever the HTTP status: a 404 still
// arrives as ok, so callers must look at the status themselves. A failed transfer gets its reason
// from problemOf().
void Updater::fetch(const std::string& url, std::size_t maxBytes, std::chrono::seconds timeout,
                    std::function<void(Updater&, HttpResponse, std::string)> then) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", "Kestrion updater"}};
    request.timeout = timeout;
    request.connectTimeout = std::chrono::seconds(15);
    request.maxBodyBytes = maxBytes;
    request.httpsOnly = true;
    request.caFile = configuration_.caFile;
    // The flag is shared, not borrowed, so it stays valid for a transfer that is still running
    // while the updater is destroyed.
    request.cancelled = cancelled_;
    std::weak_ptr<Updater> weak = weak_from_this();
    MainExecutor* main = &main_;
    work_->async([weak, main, request, then = std::move(then)] {
        HttpResponse response = CurlHttpClient().perform(request);
        std::string problem = response.ok() ? std::string() : problemOf(response, *request.maxBodyBytes);
        // `mutable` lets the response and its body, which may be a whole archive, be moved on
        // rather than copied.
        main->post([weak, then, response = std::move(response), problem = std::move(problem)]() mutable {
            if (auto self = weak.lock()) then(*self, std::move(response), std::move(problem));
        });
    });
}

// Decides what the feed means for the running build. Transfer, status and format come first, then
// the version, and only an item worth offering has its address and size checked; a bad address on
// an older item does no harm.
void Updater::feedArrived(std::shared_ptr<Cycle> cycle, bool ok, long status, std::string body, std::string problem) {
    if (cycle != cycle_) return;
    if (!ok)
        return abort(
            cycle, makeUpdateError(UpdateErrorCode::feedUnreachable, "The update feed could not be read: " + problem));
    if (status != 200) {
        return abort(cycle, makeUpdateError(UpdateErrorCode::feedUnreachable,
                                            "The update feed answered with status " + std::to_string(status) + "."));
    }
    std::string why;
    auto feed = UpdateFeed::parse(body, &why);
    if (!feed)
        return abort(cycle, makeUpdateError(UpdateErrorCode::feedInvalid, "The update feed is not valid: " + why));

    auto newest = feed->newest();
    std::optional<NoUpdateReason> none;
    std::string description;
    if (!newest) {
        none = NoUpdateReason::unknown;
        description = "The update feed offers no version.";
    } else if (const int c = compareVersions(newest->version, configuration_.currentVersion); c <= 0) {
        // With build "130" running, a newest item "130" gives onNewestVersion and "120" gives
        // newerThanFeed.
        none = c == 0 ? NoUpdateReason::onNewestVersion : NoUpdateReason::newerThanFeed;
        description = c == 0 ? "Kestrion " + configuration_.currentVersion + " is the newest version."
                             : "Kestrion " + configuration_.currentVersion + " is newer than every version offered.";
    } else if (cycle->kind == UpdateCheckKind::background &&
               defaults_.string(skippedVersionKey).value_or("") == newest->version) {
        // Only a background check respects the skip, and only for that exact version: after
        // skipping "140", "141" is offered again. With nothing stored the empty text cannot match,
        // since the parser refuses an empty version.
        none = NoUpdateReason::onlySkipped;
        description = "The newest version, " + newest->label() + ", was skipped.";
    }
    // Finding nothing ends the cycle with a noUpdate error but does not go through abort(), so the
    // delegate gets didNotFindUpdate() instead of didAbortWithError(). A background check shows no
    // window here.
    if (none) {
        UpdateError error = makeUpdateError(UpdateErrorCode::noUpdate, description);
        error.reason = static_cast<int>(*none);
        if (auto d = delegate()) d->didNotFindUpdate(error);
        if (cycle->state.userInitiated && driver_) {
            cycle->windowShown = true;
            driver_->showUpToDate(configuration_.currentVersion);
        }
        return finish(cycle, error);
    }
    if (!isHttpsUrl(newest->url)) {
        return abort(cycle, makeUpdateError(UpdateErrorCode::notHttps,
                                            "The update's archive address is not HTTPS: " + newest->url));
    }
    // download() uses this length as its body limit, so it is bounded here first. With the default
    // of 512 MiB, 536870912 bytes pass and one more is refused.
    if (newest->length == 0 || newest->length > configuration_.maxArchiveBytes) {
        return abort(cycle, makeUpdateError(UpdateErrorCode::feedInvalid, "The update's size of " +
                                                                              std::to_string(newest->length) +
                                                                              " bytes is outside the accepted range."));
    }
    cycle->item = *newest;
    cycle->state.packageManaged = packageManaged();
    // The same version is already unpacked, so choosing install can skip the download.
    if (staged_ && staged_->item.version == newest->version) {
        cycle->state.stage = UserUpdateState::Stage::readyToInstall;
    }
    if (auto d = delegate()) d->didFindValidUpdate(*cycle->item);

    if (cycle->kind == UpdateCheckKind::background) {
        auto d = delegate();
        const bool gentle = d && d->supportsGentleScheduledUpdateReminders();
        // A background find is shown unless the delegate supports gentle reminders and declines
        // this one. `gentle` is true only with a delegate, so the call through `d` is not reached
        // with a null pointer.
        const bool handle = !gentle || d->shouldHandleShowingScheduledUpdate(*cycle->item, false);
        if (d) d->willHandleShowingUpdate(handle, *cycle->item, cycle->state);
        if (!handle) return finish(cycle, std::nullopt); // the next check of the person's shows it
    } else if (auto d = delegate()) {
        d->willHandleShowingUpdate(true, *cycle->item, cycle->state);
    }
    present(cycle);
    if (cycle->state.userInitiated) {
        if (auto d = delegate()) d->didReceiveUserAttention(*cycle->item);
    }
}

void Updater::present(std::shared_ptr<Cycle> cycle) {
    if (!driver_) {
        // Nobody to ask: the update waits for a check with a window.
        return finish(cycle, std::nullopt);
    }
    // Set before the driver is called, so that a reply given inside showUpdateFound() is accepted.
    cycle->awaitingChoice = true;
    cycle->windowShown = true;
    std::weak_ptr<Updater> weak = weak_from_this();
    // The driver may keep this reply for long, and the updater owns the driver; a strong pointer
    // here would let the two keep each other alive. After a second present() both replies share
    // one cycle, and the first answer wins.
    driver_->showUpdateFound(*cycle->item, cycle->state, [weak, cycle](UpdateChoice choice) {
        auto self = weak.lock();
        if (!self || self->cycle_ != cycle || !cycle->awaitingChoice) return; // answered already
        self->choiceMade(cycle, choice);
    });
}

// Clearing `awaitingChoice` first makes later answers void and keeps checkForUpdates() from asking
// again during the download. Skip and later end the cycle here; later stores nothing, so the next
// check offers the version again.
void Updater::choiceMade(std::shared_ptr<Cycle> cycle, UpdateChoice choice) {
    cycle->awaitingChoice = false;
    if (auto d = delegate()) d->userDidMakeChoice(static_cast<int>(choice), *cycle->item, cycle->state);
    switch (choice) {
    case UpdateChoice::skip: defaults_.set(skippedVersionKey, cycle->item->version); return finish(cycle, std::nullopt);
    case UpdateChoice::later: return finish(cycle, std::nullopt);
    case UpdateChoice::install:
        // The state dates from the feed's arrival, so the folder is asked about again before
        // anything is downloaded.
        if (cycle->state.packageManaged || packageManaged()) {
            return abort(cycle, makeUpdateError(UpdateErrorCode::notOwnInstall,
                                                "Kestrion is updated by the system's package manager."));
        }
        if (cycle->state.stage == UserUpdateState::Stage::readyToInstall && staged_) {
            if (driver_) driver_->showReadyToInstall(*cycle->item);
            return finish(cycle, std::nullopt);
        }
        return download(cycle);
    }
}

bool Updater::packageManaged() const {
    return !configuration_.installFolder || !configuration_.installFolder->belongsToPerson(configuration_.personalRoot);
}

// From here an earlier staged update is given up: if this download fails, installAtQuit() has
// nothing to install.
void Updater::download(std::shared_ptr<Cycle> cycle) {
    staged_.reset(); // its folder is about to be unpacked afresh
    if (driver_) driver_->showDownloading(*cycle->item);
    // The announced length is the limit: a longer body fails in the transfer, a shorter one at the
    // size check in downloaded().
    fetch(cycle->item->url, static_cast<std::size_t>(cycle->item->length), std::chrono::seconds(600),
          [cycle](Updater& self, HttpResponse response, std::string problem) {
              const bool ok = response.ok() && response.status == 200;
              // Also written for status 200, where downloaded() does not use it.
              if (response.ok()) problem = "the server answered with status " + std::to_string(response.status);
              self.downloaded(cycle, ok, std::move(response.body), std::move(problem));
          });
}

void Updater::downloaded(std::shared_ptr<Cycle> cycle, bool ok, std::string body, std::string problem) {
    if (cycle != cycle_) return;
    const UpdateItem& item = *cycle->item;
    // For 123 bytes announced and 120 received, the problem reads "the archive is 120 bytes long,
    // 123 were announced".
    if (ok && body.size() != item.length) {
        ok = false;
        problem = "the archive is " + std::to_string(body.size()) + " bytes long, " + std::to_string(item.length) +
                  " were announced";
    }
    if (!ok) {
        UpdateError error = makeUpdateError(UpdateErrorCode::downloadFailed,
                                            "The update could not be downloaded: " + problem + ".");
        // A failed download has its own delegate call and does not pass through abort(), so
        // didAbortWithError() is not sent for it.
        if (auto d = delegate()) d->failedToDownloadUpdate(item, error);
        if (driver_) {
            cycle->windowShown = true;
            driver_->showError(error);
        }
        return finish(cycle, error);
    }
    if (auto d = delegate()) d->didDownloadUpdate(item);

    // The archive stays in memory until its signature matches: nothing on disk,
    // nothing unpacked, nothing run before that.
    if (!configuration_.installFolder) {
        return abort(cycle, makeUpdateError(UpdateErrorCode::notOwnInstall,
                                            "Kestrion is updated by the system's package manager."));
    }
    // Copies for the work queue: the job below must not read members that the main thread may
    // change or destroy meanwhile.
    const InstallFolder folder = *configuration_.installFolder;
    const fs::path personalRoot = configuration_.personalRoot;
    const fs::path staging = folder.stagingPath();
    const SignatureCheck key = *key_;
    const UnpackLimits limits = configuration_.unpackLimits;
    std::weak_ptr<Updater> weak = weak_from_this();
    MainExecutor* main = &main_;
    work_->async([weak, main, cycle, key, limits, folder, personalRoot, staging, body = std::move(body)] {
        std::optional<UpdateError> error;
        if (!key.verify(bytesOf(body), cycle->item->signature)) {
            error = makeUpdateError(UpdateErrorCode::signatureInvalid,
                                    "The update's signature does not match its archive.");
        } else {
            std::error_code ec;
            // A folder in the way that is not the updater's stays, and the unpack refuses it.
            folder.removeStaging(personalRoot);
            auto result = unpackArchive(bytesOf(body), staging, limits, InstallFolder::stagingMarker);
            // lstat() does not follow links, so an archive whose bin/kestrion is a symbolic link
            // is refused like one without the file.
            struct stat st {};
            if (!result.ok) {
                error = makeUpdateError(UpdateErrorCode::unpackFailed,
                                        "The update could not be unpacked: " + result.problem + ".");
            } else if (::lstat((staging / "bin" / "kestrion").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                // The unpack itself succeeded, so its folder has to be cleared here; `ec` keeps a
                // failed removal from throwing, and the error below is reported either way.
                fs::remove_all(staging, ec);
                error = makeUpdateError(UpdateErrorCode::unpackFailed, "The update's archive holds no bin/kestrion.");
            }
        }
        main->post([weak, cycle, error, staging] {
            if (auto self = weak.lock()) self->unpacked(cycle, error, staging);
        });
    });
}

void Updater::unpacked(std::shared_ptr<Cycle> cycle, std::optional<UpdateError> error, fs::path folder) {
    if (cycle != cycle_) return;
    if (error) return abort(cycle, *error);
    const UpdateItem item = *cycle->item;
    // Stored before the delegate is called, so stagedUpdate() already answers inside its
    // callbacks.
    staged_ = Staged{item, std::move(folder)};
    if (auto d = delegate()) {
        d->didExtractUpdate(item);
        // The handler passed along does nothing; the swap happens in installAtQuit().
        d->willInstallUpdateOnQuit(item, [] {});
    }
    if (driver_) driver_->showReadyToInstall(item);
    finish(cycle, std::nullopt);
}

// Ends a cycle on an error. The delegate hears of each one, but the person sees it only after
// asking for the check or once a window was up; a background check that cannot reach the feed
// stays quiet.
void Updater::abort(std::shared_ptr<Cycle> cycle, const UpdateError& error) {
    if (auto d = delegate()) d->didAbortWithError(error);
    if ((cycle->state.userInitiated || cycle->windowShown) && driver_) {
        cycle->windowShown = true;
        driver_->showError(error);
    }
    finish(cycle, error);
}

void Updater::finish(std::shared_ptr<Cycle> cycle, const std::optional<UpdateError>& error) {
    // Cleared before the delegate is told, so a check started from its callback begins a new cycle
    // instead of meeting this one.
    if (cycle_ == cycle) cycle_.reset();
    if (auto d = delegate()) {
        d->didFinishUpdateCycle(cycle->kind, error);
        if (cycle->windowShown) d->willFinishUpdateSession();
    }
}

std::optional<UpdateItem> Updater::stagedUpdate() const {
    if (!staged_) return std::nullopt;
    return staged_->item;
}

bool Updater::installAtQuit() {
    if (!staged_ || !configuration_.installFolder) return false;
    const Staged staged = *staged_;
    // Taken out before the attempt, so the update gets one try: a second call returns false,
    // whatever became of the first.
    staged_.reset();
    auto d = delegate();
    std::string why;
    // Asked again because the folder may have changed since the download. Failures from here on go
    // to the delegate alone, not to the window.
    if (!configuration_.installFolder->belongsToPerson(configuration_.personalRoot, &why)) {
        if (d)
            d->didAbortWithError(makeUpdateError(UpdateErrorCode::installFailed,
                                                 "The update cannot replace " +
                                                     configuration_.installFolder->path().string() + ": " + why + "."));
        return false;
    }
    if (d) d->willInstallUpdate(staged.item);
    std::string problem;
    if (!configuration_.installFolder->replaceWith(staged.folder, problem)) {
        if (d)
            d->didAbortWithError(
                makeUpdateError(UpdateErrorCode::installFailed, "The update could not be installed: " + problem + "."));
        return false;
    }
    return true;
}

} // namespace kestrion
