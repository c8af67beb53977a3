/*
 * Keeps displays awake through an idle-sleep assertion guarded by a mutex, and wakes a sleeping
 * main display by declaring user activity and polling until it responds or time runs out. The
 * asynchronous path copies what it needs into a shared Wake that travels from one queued check to
 * the next, so it never touches the assertion object again. The blocking path runs the same begin
 * and end steps around a loop on the calling thread. The held assertion and a wake's activity
 * declaration are separate grants, each given back on its own.
 */
#include "Kestrion/pipeline/DisplayAwakeAssertion.h"
#include "platform/text/LogNumber.h"

#include <charconv>
#include <cmath>
#include <thread>

namespace kestrion {
namespace {

constexpr const char* heldText = "écrans du Mac : tenus éveillés pendant l'affichage";
constexpr const char* refusedText = "écrans du Mac : l'assertion de veille a été refusée (code ";
constexpr const char* releasedText = "écrans du Mac : veille de nouveau permise";
constexpr const char* asleepText = "écrans du Mac : endormis, ";
constexpr const char* asleepAtQuitText = "écrans du Mac : endormis à la fermeture, ";
constexpr const char* stillAsleepText = "ENCORE ENDORMIS";
constexpr const char* wokenText = "réveillés";
constexpr const char* activityPrefix = "Kestrion : ";

std::string number(std::int64_t value) { return logNumber::integer(value); }

std::chrono::nanoseconds limitOf(double timeout) {
    // Written as a negation so that NaN, which fails every comparison, gives a zero limit just as
    // negative values do. A timeout of 0.25 becomes 250,000,000 ns.
    if (!(timeout > 0)) return std::chrono::nanoseconds(0);
    // A day is more than any caller waits; it also keeps the conversion in range.
    return std::chrono::nanoseconds(std::int64_t(std::min(timeout, 86400.0) * 1e9));
}

// One wake under way: everything the checks need, so that they do not depend
// on the assertion object staying alive.
struct Wake {
    std::shared_ptr<DisplayPower> power;
    // Held while the wake lasts, so that an awaited wake always ends.
    std::shared_ptr<DispatchQueue> queue;
    // Clock and log are plain pointers, so both must outlive the last queued check; the shared
    // pointers above protect only the power object and the queue.
    const Clock* clock = nullptr;
    LineLog* log = nullptr;
    std::string reason;
    double timeout = 0;
    std::chrono::nanoseconds limit{0};
    std::chrono::steady_clock::time_point start;
    bool wasAsleep = false;
    DisplayPower::Grant activity;
    std::function<void(bool)> done;

    std::chrono::nanoseconds elapsed() const { return clock->steadyNow() - start; }
};

// Opens a wake for both paths. A refused declaration isn't reported here: the grant is stored as
// it came, the polling still runs, and end() sorts out whether there is anything to give back.
std::shared_ptr<Wake> begin(std::shared_ptr<DisplayPower> power, const Clock& clock, LineLog* log,
                            const std::string& reason, double timeout) {
    auto wake = std::make_shared<Wake>();
    wake->log = log;
    wake->power = std::move(power);
    wake->clock = &clock;
    wake->reason = reason;
    wake->timeout = timeout;
    wake->limit = limitOf(timeout);
    // Read before the declaration, which may itself wake the display; read afterwards, it could
    // miss the sleep and the log line that depends on it. The start time also comes first, so the
    // reported milliseconds include the declaration call.
    wake->wasAsleep = wake->power->isMainDisplayAsleep();
    wake->start = clock.steadyNow();
    wake->activity = wake->power->declareUserActivity(activityPrefix + reason);
    return wake;
}

// Releases the declaration and tells whether the display is still asleep.
bool end(Wake& wake) {
    // Only a grant with code 0 and a non-zero id stands for a live declaration; a refused one has
    // nothing to end.
    if (wake.activity.code == 0 && wake.activity.id != 0) wake.power->endUserActivity(wake.activity.id);
    return wake.power->isMainDisplayAsleep();
}

// Ends the wake exactly once. A line is written only if the display was asleep at the start, but
// `done` runs either way and gets true for a display that was awake all along.
void finishAsync(const std::shared_ptr<Wake>& wake) {
    const bool stillAsleep = end(*wake);
    if (wake->wasAsleep) {
        std::string line = asleepText;
        if (stillAsleep) {
            // The cast drops the fraction: a timeout of 2.5 is logged as 2 s.
            line += std::string(stillAsleepText) + " après " + number(std::int64_t(wake->timeout)) + " s";
        } else {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake->elapsed()).count();
            line += std::string(wokenText) + " en " + number(ms) + " ms";
        }
        writeLine(wake->log, line + " (" + wake->reason + ")");
    }
    if (wake->done) wake->done(!stillAsleep);
}

// Polls by queueing itself again instead of sleeping, so the wait queue stays free between checks.
// The queued block holds the Wake and keeps it alive until the next check.
void checkAsync(const std::shared_ptr<Wake>& wake) {
    // The limit is tested only at a check, so a wait can overrun by about one interval: with 120
    // ms, checks near 0, 50 and 100 ms go on and the one near 150 ms ends it. A zero limit
    // finishes on the first check.
    if (wake->power->isMainDisplayAsleep() && wake->elapsed() < wake->limit) {
        wake->queue->after(DisplayAwakeAssertion::checkInterval, [wake] { checkAsync(wake); });
        return;
    }
    finishAsync(wake);
    // Let go only after `done` has run, since that callback is promised on this queue.
    wake->queue.reset();
}

} // namespace

DisplayAwakeAssertion::DisplayAwakeAssertion(std::shared_ptr<DisplayPower> power,
                                             std::shared_ptr<DispatchQueue> waitQueue, const Clock& clock, LineLog* log,
                                             Sleeper sleep)
    : power_(std::move(power)), waitQueue_(std::move(waitQueue)), clock_(clock), log_(log), sleep_(std::move(sleep)) {
    if (!sleep_) sleep_ = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
}

// The engine releases on every path that ends a display; dropping the object
// does not, as the platform object goes with it anyway.
DisplayAwakeAssertion::~DisplayAwakeAssertion() = default;

void DisplayAwakeAssertion::hold() {
    // Held across the platform call and the log line, so two concurrent holds can't each take an
    // assertion and leak one. The log must therefore not call back into this object.
    std::lock_guard<std::mutex> guard(lock_);
    if (assertion_ != 0) return;
    DisplayPower::Grant grant = power_->preventIdleSleep(assertionName);
    // Id 0 doubles as "none held" in assertion_, so a grant with that id counts as refused
    // whatever its code.
    if (grant.id != 0) {
        assertion_ = grant.id;
        writeLine(log_, heldText);
    } else {
        writeLine(log_, refusedText + number(grant.code) + ")");
    }
}

void DisplayAwakeAssertion::release() {
    std::lock_guard<std::mutex> guard(lock_);
    if (assertion_ == 0) return;
    power_->allowIdleSleep(assertion_);
    assertion_ = 0;
    writeLine(log_, releasedText);
}

bool DisplayAwakeAssertion::isHeld() const {
    std::lock_guard<std::mutex> guard(lock_);
    return assertion_ != 0;
}

// An unknown lock state counts as unlocked, so a wake is still attempted.
bool DisplayAwakeAssertion::isScreenLocked() { return power_->sessionLocked().value_or(false); }

void DisplayAwakeAssertion::wakeDisplays(const std::string& reason, double timeout, std::function<void(bool)> done) {
    // Members are copied to locals so that the block doesn't capture `this`; the object may be
    // destroyed while the wake is still queued or waiting.
    auto power = power_;
    const Clock* clock = &clock_;
    LineLog* log = log_;
    std::shared_ptr<DispatchQueue> queue = waitQueue_;
    waitQueue_->async([power, clock, log, queue, reason, timeout, done = std::move(done)]() mutable {
        // Tested when the block runs, not when the caller asked, and before any activity is
        // declared, so a locked session leaves nothing to end.
        if (power->sessionLocked().value_or(false)) {
            if (done) done(false);
            return;
        }
        auto wake = begin(power, *clock, log, reason, timeout);
        wake->queue = queue;
        wake->done = std::move(done);
        checkAsync(wake);
    });
}

void DisplayAwakeAssertion::wakeDisplaysNow(const std::string& reason, double timeout) {
    // A locked session returns at once, with no declaration and no log line.
    if (isScreenLocked()) return;
    auto wake = begin(power_, clock_, log_, reason, timeout);
    while (power_->isMainDisplayAsleep() && wake->elapsed() < wake->limit) sleep_(checkInterval);
    // Reads the state again after the declaration is ended, so the line reports how the display
    // stands then and not what the loop last saw.
    const bool stillAsleep = end(*wake);
    if (wake->wasAsleep) {
        writeLine(log_,
                  std::string(asleepAtQuitText) + (stillAsleep ? stillAsleepText : wokenText) + " (" + reason + ")");
    }
}

} // namespace kestrion
