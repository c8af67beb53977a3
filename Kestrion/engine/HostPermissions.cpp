#include "Kestrion/engine/HostPermissions.h"

#include <utility>

namespace kestrion {
namespace {

std::string stateText(PermissionState state) { return std::string(rawValue(state)); }

const char* answerText(bool answer) { return answer ? "true" : "false"; }

} // namespace

std::shared_ptr<HostPermissions> HostPermissions::create(Environment environment) {
    // The constructor is private, which rules out make_shared. Shared ownership is required, since
    // the timer and the probe rely on weak_from_this.
    return std::shared_ptr<HostPermissions>(new HostPermissions(std::move(environment)));
}

HostPermissions::HostPermissions(Environment environment)
    : backend_(std::move(environment.backend)),
      defaults_(environment.defaults ? *environment.defaults : standardDefaults()),
      clock_(environment.clock ? *environment.clock : systemClock()), main_(environment.main), log_(*environment.log),
      timerQueue_(std::move(environment.timerQueue)), probeQueue_(std::move(environment.probeQueue)) {
    // Apart, so that a display slow to answer a probe never holds back the input re-read.
    if (!timerQueue_) timerQueue_ = systemQueueFactory().makeQueue("kestrion.autorisations.minuteur");
    if (!probeQueue_) probeQueue_ = systemQueueFactory().makeQueue("kestrion.autorisations");
    PermissionState screen = PermissionState::unknown;
    if (backend_ && backend_->screenCaptureAllowed()) {
        screen = PermissionState::granted;
        setFlag(screenRecordingWasGrantedKey);
    } else if (flag(screenRecordingWasGrantedKey)) {
        screen = PermissionState::revoked;
    } else if (flag(screenRecordingAskedKey)) {
        screen = PermissionState::denied;
    }

    // Input stays unknown until it was asked for, whatever the desktop says.
    PermissionState touch = PermissionState::unknown;
    if (flag(inputAskedKey)) {
        if (inputAllowedNow()) touch = PermissionState::granted;
        else touch = flag(inputWasGrantedKey) ? PermissionState::revoked : PermissionState::denied;
    }

    screenRecording_.write(screen);
    input_.write(touch);

    log_.write("autorisations : enregistrement de l'écran " + stateText(screen) +
               (screenRecordingSimulated_ ? " (SIMULÉ)" : "") + ", toucher " + stateText(touch) +
               (inputSimulated_ ? " (SIMULÉ)" : ""));

    if (screen != PermissionState::granted && flag(screenRecordingAskedKey)) openProbeWindow();
}

HostPermissions::~HostPermissions() = default;

bool HostPermissions::flag(const char* key) const { return defaults_.boolean(key).value_or(false); }

void HostPermissions::setFlag(const char* key) { defaults_.set(key, true); }

// Not a plain read: a positive answer also stores the flag that later tells revoked from denied.
bool HostPermissions::inputAllowedNow() {
    bool allowed = backend_ && backend_->postEventsAllowed();
    if (allowed) setFlag(inputWasGrantedKey);
    return allowed;
}

void HostPermissions::openProbeWindow() { probeUntil_ = clock_.steadyNow() + probeWindow; }

void HostPermissions::startTimer() {
    if (timer_ || !timerQueue_ || !main_) return;
    std::weak_ptr<HostPermissions> weak = weak_from_this();
    MainExecutor* main = main_;
    timer_ = timerQueue_->repeating(tickInterval, tickInterval, [weak, main] {
        // The weak reference is locked only on the main thread, so the timer queue does not hold
        // the model alive, even briefly.
        main->post([weak] {
            if (auto self = weak.lock()) self->tick();
        });
    });
}

void HostPermissions::tick() {
    refreshInput();
    if (!probeUntil_) return;
    if (clock_.steadyNow() < *probeUntil_) {
        probeScreenRecording();
        return;
    }
    probeUntil_.reset();
    if (screenRecording_.value() != PermissionState::granted)
        log_.write("autorisations : l'accord de l'écran n'est plus relu chaque seconde (deux minutes écoulées) ; il le "
                   "sera au retour au premier plan ou à une nouvelle demande d'affichage");
}

void HostPermissions::refreshInput() {
    if (inputSimulated_ || !flag(inputAskedKey)) return;
    PermissionState next = PermissionState::denied;
    if (inputAllowedNow()) next = PermissionState::granted;
    else if (flag(inputWasGrantedKey)) next = PermissionState::revoked;
    if (next == input_.value()) return;
    input_.write(next);
    log_.write("autorisations : toucher " + stateText(next));
}

void HostPermissions::requestScreenRecording() {
    if (screenRecordingSimulated_) return;
    setFlag(screenRecordingAskedKey);
    openProbeWindow();
    bool answer = backend_ && backend_->requestScreenCapture();
    log_.write(std::string("autorisations : enregistrement de l'écran demandé, CGRequestScreenCaptureAccess() rend ") +
               answerText(answer));
    if (answer) setScreenRecording(PermissionState::granted);
    else if (screenRecording_.value() == PermissionState::unknown) setScreenRecording(PermissionState::denied);
}

void HostPermissions::requestInput() {
    setFlag(inputAskedKey);
    bool answer = backend_ && backend_->requestPostEvents();
    log_.write(std::string("autorisations : toucher demandé, CGRequestPostEventAccess() rend ") + answerText(answer));
    refreshInput();
}

void HostPermissions::setScreenRecording(PermissionState state) {
    if (state == PermissionState::granted) setFlag(screenRecordingWasGrantedKey);
    if (state == screenRecording_.value()) return;
    screenRecording_.write(state);
    log_.write("autorisations : enregistrement de l'écran " + stateText(state));
}

bool HostPermissions::mayProbe() const {
    // One query at a time: if a query takes three seconds, the ticks in between start no other.
    return !screenRecordingSimulated_ && screenRecording_.value() != PermissionState::granted &&
           flag(screenRecordingAskedKey) && !probing_;
}

void HostPermissions::probeScreenRecording() {
    if (!mayProbe() || !backend_ || !probeQueue_ || !main_) return;
    probing_ = true;
    std::weak_ptr<HostPermissions> weak = weak_from_this();
    // The closure shares ownership of the backend, so the query can finish even if the model is
    // destroyed meanwhile.
    std::shared_ptr<PermissionBackend> backend = backend_;
    MainExecutor* main = main_;
    probeQueue_->async([weak, backend, main] {
        bool available = backend->shareableContentAvailable();
        main->post([weak, available] {
            if (auto self = weak.lock()) self->probeAnswered(available);
        });
    });
}

void HostPermissions::probeAnswered(bool available) {
    // Cleared whatever the answer, or one failed query would block all later probes.
    probing_ = false;
    // A failed query is no news: the state stays and nothing is logged.
    if (available) setScreenRecording(PermissionState::granted);
}

void HostPermissions::recheck(const std::string& reason) {
    if (!mayProbe()) return;
    log_.write("autorisations : accord de l'écran relu (" + reason + ")");
    probeScreenRecording();
}

} // namespace kestrion
