/*
 * Passes the screen's input events to an injector and counts those it refuses or ignores. take
 * creates the injector on the first event accepted during a display, in the mode given by
 * granted_, and later permission changes reach it through apply. suspend makes take ignore events
 * until resume is called. Calls to tick release held keys and write a summary after a pause in the
 * input.
 */
#include "Kestrion/engine/InputSession.h"

#include "Kestrion/engine/MeasurementLog.h"
#include "platform/permissions/PermissionBackend.h"
#include "platform/text/LogNumber.h"

#include <string>
#include <utility>

namespace kestrion {
namespace {

constexpr std::chrono::seconds summaryPause{1};

std::string decimal(std::int64_t value) { return logNumber::integer(value); }
const char* boolText(bool value) { return value ? "true" : "false"; }

// Repetitive lines are written the first time and then every `every`-th.
bool worthLogging(std::int64_t count, std::int64_t every) { return count == 1 || count % every == 0; }

InputInjector::Mode modeFor(bool granted) {
    return granted ? InputInjector::Mode::live : InputInjector::Mode::inactive;
}

} // namespace

InputSession::InputSession(InputInjector::Environment environment, MeasurementLog& log)
    : environment_(std::move(environment)), log_(log) {}

void InputSession::apply(std::optional<std::uint32_t> display) {
    // Without an injector there is nothing to switch; take reads granted_ when it makes one.
    if (!injector_) return;
    // The gesture is ended before the mode changes, so it does not start in one mode and finish in
    // the other.
    injector_->interruptGesture(display);
    injector_->setMode(modeFor(granted_));
}

// Applies even an unchanged value, so each call interrupts a gesture in progress, unlike
// checkPermission, which returns when nothing changed.
void InputSession::grant(bool granted, std::optional<std::uint32_t> display) {
    granted_ = granted;
    apply(display);
}

void InputSession::checkPermission(PermissionBackend* permissions, bool firstFrameReported,
                                   std::optional<std::uint32_t> display) {
    if (!settings_.askAfterFirstFrame) return;
    // The request is made once per session object, since requested_ is not cleared. Its answer is
    // only logged; the read below decides, and repeated calls therefore also notice a withdrawal.
    // Without a backend the permission counts as missing.
    if (!requested_) {
        if (!firstFrameReported) return;
        requested_ = true;
        bool answer = permissions && permissions->requestPostEvents();
        log_.write(std::string("toucher : autorisation demandée après la première image, "
                               "CGRequestPostEventAccess() rend ") +
                   boolText(answer));
    }
    bool allowed = permissions && permissions->postEventsAllowed();
    if (allowed == granted_) return;
    granted_ = allowed;
    log_.write(std::string("toucher : autorisation ") +
               (allowed ? "accordée, l'entrée devient réelle (même processus, sans relance)"
                        : "retirée, l'entrée repasse à blanc"));
    apply(display);
}

void InputSession::take(const DecodedInput& decoded, bool displaying, std::optional<std::uint32_t> display,
                        std::optional<std::int64_t> clockOffset, Date now) {
    // Tested ahead of the display state, so a refused key neither creates the injector nor adds to
    // ignored_. The log gets refusals 1, 100, 200 and so on.
    if (decoded.event.as<KeyInput>() && !settings_.keyboardEnabled) {
        ++keysRefused_;
        if (worthLogging(keysRefused_, 100))
            log_.write("entrée : touche REFUSÉE, le clavier n'est pas servi par ce Mac (" + decimal(keysRefused_) +
                       " refusées)");
        return;
    }
    if (displaying && !suspended_) {
        if (!injector_) {
            // A copy is made because the injector takes ownership of it, which leaves environment_
            // intact. The default log closure refers to log_, so the log must outlive the
            // injector.
            InputInjector::Environment made = environment_;
            if (!made.log) made.log = [&log = log_](const std::string& line) { log.write(line); };
            injector_ = std::make_unique<InputInjector>(modeFor(granted_), std::move(made));
            injector_->setLogsPosted(settings_.askAfterFirstFrame);
        }
        injector_->handle(decoded.stamp.sequence, decoded.stamp.sentMicros, decoded.event, display, clockOffset);
        // Each accepted event restarts the wait for the summary.
        summaryAt_ = now;
        return;
    }
    ++ignored_;
    if (worthLogging(ignored_, 500))
        log_.write("entrée : ignorée hors affichage (" + decimal(ignored_) + " événements)");
}

void InputSession::tick(std::optional<std::uint32_t> display, Date now) {
    if (!injector_) return;
    injector_->releaseHeldKeys(display);
    // If the last event came at 10.4 seconds, a tick at 11.0 writes nothing and one at 12.0 writes
    // the summary. The reset limits this to one summary per run of events.
    if (summaryAt_ && now - *summaryAt_ >= summaryPause) {
        summaryAt_.reset();
        log_.write(injector_->summary());
    }
}

void InputSession::suspend(std::optional<std::uint32_t> display) {
    suspended_ = true;
    interrupt(display);
}

void InputSession::interrupt(std::optional<std::uint32_t> display) {
    if (injector_) injector_->interruptGesture(display);
}

void InputSession::drop(std::optional<std::uint32_t> display) {
    if (injector_) {
        // The gesture is let go before the reset. The injector itself is kept and serves the next
        // display.
        injector_->interruptGesture(display);
        injector_->reset();
    }
    summaryAt_.reset();
}

bool InputSession::pointerAt(bool inside) {
    // Returns true only on a change, so a caller can act on crossings alone. The start value is
    // outside, so a first call with false reports nothing.
    if (inside == pointerInside_) return false;
    pointerInside_ = inside;
    return true;
}

} // namespace kestrion
