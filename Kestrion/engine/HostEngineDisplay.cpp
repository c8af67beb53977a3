/*
 * Runs the display side of the engine on its queue: tells the screen the host's state, places an
 * extended display beside the main one, and starts, restarts and ends capture and encoding. A
 * start goes through the source chain, and its result comes back through guarded callbacks to
 * create the encoder. Changes of mode or size restart capture through stopForReconfiguration,
 * while failures send a session end and close the display through endDisplay. Work that leaves the
 * queue carries a token or an attempt number, so that a late answer can be recognised and dropped.
 */
#include "Kestrion/engine/HostEngine.h"

#include "Kestrion/pipeline/DisplayLayout.h"
#include "Kestrion/pipeline/CaptureError.h"
#include "kit/SessionEnd.h"
#include "platform/text/LogNumber.h"

#include <charconv>
#include <exception>
#include <limits>
#include <variant>

namespace kestrion {

// Host status, placement and the display lifecycle.

namespace {

using namespace std::chrono_literals;

// Counted from the start attempt and not from the source's own report, so it covers both a start
// that never completes and a source that starts but delivers no image. The text in
// firstImageWatchdog spells out the 15 s, so both change together.
constexpr std::chrono::seconds firstImageLimit{15};
constexpr double quitWakeTimeout = 2;

std::string decimal(std::int64_t value) { return logNumber::integer(value); }

const char* sideText(DisplaySide side) { return side == DisplaySide::left ? "gauche" : "droite"; }
const char* flagText(bool value) { return value ? "true" : "false"; }

// Cut toward zero into 32 bits; a coordinate out of range (or not a number) must
// not make the conversion undefined.
std::int32_t truncated(double value) {
    // Only NaN differs from itself. Both range tests below are false for it, so without this line
    // it would reach the cast.
    if (!(value == value)) return 0;
    // The limits are inclusive, so what reaches the cast lies strictly between them: 2147483647.5
    // becomes the maximum, while -12.7 is cast to -12.
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

} // namespace

// ---- Host status ------------------------------------------------------------------

std::optional<DisplaySide> HostEngine::currentSide() {
    assertOnQueue(*queue);
    // A side exists only while an extending display is shown and its placement is done. In every
    // other case the answer is empty, and the status goes out without a side.
    if (!displaySession.displaying() || !placement.placed() || !displaySession.extends()) return std::nullopt;
    std::optional<std::uint32_t> display = currentDisplayID();
    DisplayLayout* layout = environment.layout.get();
    if (!display || !layout) return std::nullopt;
    // Read from the layout as it stands now and not from the side that was wanted, so a display
    // moved in the system settings is reported where it really is.
    return Placement::standing(*layout, *display);
}

// Fills in a copy, so hostStatus keeps exactly what updateNow received. Writing the live mode,
// size or side into the member would disturb the equality test there.
void HostEngine::sendHostStatus() {
    assertOnQueue(*queue);
    HostStatus status = hostStatus;
    // While the session is idle, mode and size stay as they are in the stored status; otherwise
    // the session's own values replace them.
    if (!displaySession.idle()) {
        const std::optional<SessionRequest>& request = displaySession.request();
        status.displayMode = request ? std::optional(request->mode) : std::nullopt;
        status.displaySize = displaySession.size();
    }
    status.displaySide = currentSide();
    status.pointer = input.pointerInside();

    if (std::optional<DisplaySide> told = placement.tell(status.displaySide))
        log.write(std::string("session : l'écran étendu est à ") + sideText(*told) +
                  " de l'écran principal, dit à l'écran");
    if (connection) connection->sendNow(status.wireMessage());
}

// An unchanged status ends at the comparison: no message, no new input grant and no start attempt.
// The new value is stored before sending, because sendHostStatus reads the member.
void HostEngine::updateNow(const HostStatus& status) {
    assertOnQueue(*queue);
    if (status == hostStatus) return;
    hostStatus = status;
    sendHostStatus();
    if (options.inputFollowsPermission) {
        input.grant(status.input == PermissionState::granted, currentDisplayID());
        log.write("entrée : toucher " + std::string(rawValue(status.input)) + ", mode " +
                  inputModeText(input.granted()));
    }
    // A start refused for lack of permission leaves its request pending, and this picks it up once
    // the permission is there. beginDisplayIfReady checks for an active display itself, so an
    // unrelated status change does not start a second one.
    if (status.screenRecording == PermissionState::granted) beginDisplayIfReady();
}

// Either argument may be empty, which keeps the current value. With an active display the change
// restarts capture; without one it only amends the pending request and the monitor.
void HostEngine::chooseNow(std::optional<DisplayModeRequest> mode, std::optional<DisplaySize> size) {
    assertOnQueue(*queue);
    // Stored before the branch, because both paths read the size back from the session and not
    // from the argument.
    if (size) displaySession.resize(*size);
    if (displaySession.active()) {
        // The screen's area and side go with the request it replaces.
        if (mode) {
            SessionRequest bare;
            bare.mode = *mode;
            displaySession.take(bare);
        }
        const std::optional<SessionRequest>& request = displaySession.request();
        log.write("session : changement en cours de session, mode " +
                  (request ? std::string(rawValue(request->mode)) : std::string("?")) + ", taille " +
                  std::string(rawValue(displaySession.size())));
        stopForReconfiguration();
        sendHostStatus();
        return;
    }
    onMain([chosen = displaySession.size()](SessionMonitor& m) { m.updateDisplaySize(chosen); });
    // A size alone ends here, with the monitor updated but no message to the screen. The same
    // happens when chooseMode returns false.
    if (!mode || !displaySession.chooseMode(*mode)) return;
    log.write("session : mode " + std::string(rawValue(*mode)) + " choisi sur le Mac pour la demande en attente");
    onMain([chosen = *mode](SessionMonitor& m) { m.updateDisplayMode(chosen); });
    sendHostStatus();
}

// ---- Placement --------------------------------------------------------------------

void HostEngine::placeSide() {
    assertOnQueue(*queue);
    // Taken before the early returns, so that even a switch to a mode that does not extend makes
    // an earlier placement still on its way out of date when it reaches placementDone.
    const std::int64_t attempt = placement.begin();
    if (!displaySession.extends()) return;
    std::optional<std::uint32_t> display = currentDisplayID();
    std::shared_ptr<DisplayLayout> layout = environment.layout;
    // The main display is the reference for the position, so it is not placed beside itself.
    if (!display || !layout || !environment.main || *display == layout->mainDisplayID()) return;
    // The posted task holds the layout through a shared pointer and the engine only weakly: the
    // layout lives until the task has run, but a waiting placement does not keep the engine alive.
    environment.main->post([weak = weak_from_this(), engineQueue = queue, layout, side = placement.wanted(),
                            display = *display, token = displaySession.token(),
                            attempt] { configureOrigin(weak, engineQueue, *layout, side, display, token, attempt); });
}

void HostEngine::configureOrigin(std::weak_ptr<HostEngine> engine, std::shared_ptr<DispatchQueue> engineQueue,
                                 DisplayLayout& layout, DisplaySide side, std::uint32_t display, std::int64_t token,
                                 std::int64_t attempt) {
    const DisplayRect mainBounds = layout.bounds(layout.mainDisplayID());
    const DisplayRect current = layout.bounds(display);
    // The displays touch edge to edge with their tops aligned. With a main display from x 0 to
    // 1920 and an extended one 1280 wide, right gives 1920 and left gives 0 - 1280 = -1280.
    const double x = side == DisplaySide::right ? mainBounds.maxX() : mainBounds.minX() - current.width;
    const bool accepted = layout.configureOrigin(display, truncated(x), truncated(mainBounds.minY()));
    // Read again after the request, so that the frame travelling back is the one the layout
    // reports, also when the origin was refused.
    const DisplayRect frame = layout.bounds(display);
    // Only values travel back; the engine decides on its queue whether they still count.
    engineQueue->async([engine, token, attempt, side, accepted, frame] {
        if (auto self = engine.lock()) self->placementDone(token, attempt, side, accepted, frame);
    });
}

// A refused placement lands too: accepted only changes the log text. The status sent at the end
// asks currentSide again, so the screen is told the side found in the layout and not the one in
// the argument.
void HostEngine::placementDone(std::int64_t token, std::int64_t attempt, DisplaySide side, bool accepted,
                               DisplayRect frame) {
    assertOnQueue(*queue);
    // Not guarded(): a display rule, not a late-callback drop. Only the latest
    // placement asked for the display still shown counts.
    if (!displaySession.displaying() || token != displaySession.token() || !placement.land(attempt)) return;
    log.write(std::string("écran virtuel : posé à ") + sideText(side) + " de l'écran principal (" +
              (accepted ? "accepté" : "refusé par macOS") + "), cadre (" + decimal(truncated(frame.x)) + ", " +
              decimal(truncated(frame.y)) + ", " + decimal(truncated(frame.width)) + " × " +
              decimal(truncated(frame.height)) + ")");
    sendHostStatus();
}

void HostEngine::registerDisplayReconfiguration() {
    assertOnQueue(*queue);
    // A registration already held makes a second call do nothing, so one change is not reported
    // twice to the engine.
    if (!environment.layout || reconfigurationWatch) return;
    std::weak_ptr<HostEngine> weak = weak_from_this();
    // The report may come on any thread: it only queues, and never keeps the engine alive.
    std::shared_ptr<DisplayLayout::Registration> registration = environment.layout->onReconfiguration(
        [weak, engineQueue = queue](std::uint32_t, std::uint32_t flags) {
            // macOS reports a change before and after it happens. At the first report the bounds
            // are still the old ones, so only the later one is followed.
            if (flags & DisplayLayout::beginConfigurationFlag) return;
            engineQueue->async([weak] {
                if (auto self = weak.lock()) self->displaysReconfigured();
            });
        });
    reconfigurationWatch = std::move(registration);
}

void HostEngine::displaysReconfigured() {
    assertOnQueue(*queue);
    if (!displaySession.displaying()) return;
    std::optional<DisplaySide> side = currentSide();
    // Compared with what the screen was last told, so a reconfiguration that leaves the side as it
    // was, such as a change of resolution, ends without a message.
    if (placement.told(side)) return;
    // Only a definite side can replace the wanted one. An empty side is still sent below, but the
    // earlier choice stays for the next placement.
    if (side && placement.want(*side)) {
        if (onSideChosen) onSideChosen(*side);
        log.write(std::string("session : l'écran étendu a été déplacé à ") + sideText(*side) +
                  " dans les réglages de macOS, ce côté est retenu");
    }
    sendHostStatus();
}

void HostEngine::watchPointer() {
    assertOnQueue(*queue);
    std::optional<std::uint32_t> display = currentDisplayID();
    DisplayLayout* layout = environment.layout.get();
    // Without a placed extended display distinct from the main one, the pointer cannot be on it.
    // It is noted as outside, and no status is sent from here.
    if (!displaySession.displaying() || !placement.placed() || !displaySession.extends() || !display || !layout ||
        *display == layout->mainDisplayID()) {
        input.pointerAt(false);
        return;
    }
    std::optional<DisplayPoint> pointer = layout->pointerLocation();
    // An unknown position keeps the last answer; counting it as outside would send the screen a
    // false exit.
    if (!pointer) return;
    const bool inside = layout->bounds(*display).contains(*pointer);
    // Only a change of answer goes further, so a pointer moving about within one display causes no
    // traffic.
    if (!input.pointerAt(inside)) return;
    if (inside) log.write("session : le curseur du Mac entre sur l'écran étendu, dit à l'écran");
    sendHostStatus();
}

// ---- Display lifecycle ------------------------------------------------------------

void HostEngine::beginDisplayIfReady() {
    assertOnQueue(*queue);
    // May be called whenever one of the conditions could have changed. It returns without effect
    // until there is a request with an area, a source and a connection, and no display is active
    // yet.
    if (!displaySession.hasRequest() || displaySession.active() || !source || !connection) return;
    std::optional<DisplaySession::Area> area = displaySession.area();
    if (!area) return;
    const bool linked = machine.state.is(SessionState::Case::linked);
    // A first display starts from linked. A restart happens while the state is still inSession,
    // which is accepted only when the session says it is reconfiguring.
    const bool restarting = machine.state.is(SessionState::Case::inSession) && displaySession.reconfiguring();
    if (!linked && !restarting) return;

    // The number ties the watchdog to this start, so a timer left over from an earlier attempt
    // cannot fail a later one.
    const std::int64_t attempt = displaySession.beginStart();
    // Not guarded(): a display rule, not a late-callback drop. It fails only the
    // start attempt that still has no image, whatever became of link and token.
    queue->after(firstImageLimit, [weak = weak_from_this(), attempt] {
        if (auto self = weak.lock()) self->firstImageWatchdog(attempt);
    });

    const SessionRequest request = *displaySession.request();
    source->setMirror(request.mode == DisplayModeRequest::mirror);
    source->setPointScale(pointScale(displaySession.size()));
    onMain([](SessionMonitor& m) { m.updateDisplayRequested(true); });
    onMain([mode = request.mode](SessionMonitor& m) { m.updateDisplayMode(mode); });
    onMain([size = displaySession.size()](SessionMonitor& m) { m.updateDisplaySize(size); });

    // The callbacks are made anew for each start, so they belong to the current link and session
    // token. An answer that arrives after either has changed is dropped.
    source->setOnStopped(
        guarded<SourceError>(Guard::both, [](HostEngine& e, SourceError error) { e.onSourceStopped(error); }));

    std::function<void(SourceFrame)> frames = guarded<SourceFrame>(
        Guard::both, [](HostEngine& e, SourceFrame frame) { e.onFrame(frame); });
    std::function<void(StartResult)> started = guarded<StartResult>(Guard::both, [](HostEngine& e, StartResult result) {
        if (const CaptureSize* size = std::get_if<CaptureSize>(&result)) e.startEncoder(size->width, size->height);
        else e.onSourceStartFailed(std::get<SourceError>(result));
    });
    // Copied out now, because the chain may run the start later, when the session's area could
    // already be another.
    const int width = static_cast<int>(area->first);
    const int height = static_cast<int>(area->second);
    // Queued behind a stop that stopForReconfiguration may have appended just before, so the
    // source is not started while it is still stopping.
    sourceChain->append([frameSource = source, width, height, frames, started](std::function<void()> finished) {
        frameSource->start(width, height, frames, [started, finished](StartResult result) {
            // The result is handed on before finished lets the next step run. finished is called
            // for a failed start too, since otherwise the chain would stay blocked.
            started(std::move(result));
            finished();
        });
    });
}

void HostEngine::firstImageWatchdog(std::int64_t attempt) {
    assertOnQueue(*queue);
    // An attempt that has its image, or that a newer one has replaced, needs no verdict any more.
    if (!displaySession.stillWithoutImage(attempt)) return;
    // Without the permission no image can come; the refusal path handles that.
    if (hostStatus.screenRecording != PermissionState::granted) return;
    // The text separates a source that has not reported its start from one that started but sent
    // nothing, and adds whether the main display sleeps, which helps to tell the causes apart.
    failDisplay(std::string("aucune image 15 s après la demande (source ") +
                (displaySession.starting() ? "pas encore démarrée" : "démarrée") +
                ", écrans du Mac endormis : " + flagText(displayAwake->isMainDisplayAsleep()) + ")");
}

// Takes the size the source reports and not the area that was requested, so the encoder matches
// the images it will get.
void HostEngine::startEncoder(int width, int height) {
    assertOnQueue(*queue);
    displaySession.started();
    displayAwake->hold();
    onMain([](SessionMonitor& m) { m.updateDisplayFailure(std::nullopt); });
    // A source that starts shows that recording is permitted, so this withdraws a refusal that
    // onSourceStartFailed may have reported earlier.
    if (onCaptureAuthorization) onCaptureAuthorization(true);
    placeSide();
    sendHostStatus();

    // A maker supplied by the environment comes first; HEVC is the default.
    const VideoEncoderMaker make = environment.makeEncoder ? environment.makeEncoder : hevcEncoderMaker();
    EncoderCreation made = make(width, height, options.bitsPerSecond);
    auto* madeEncoder = std::get_if<std::unique_ptr<VideoEncoder>>(&made);
    // An error and a null encoder both count as failure. Null carries no EncoderError, so a
    // default one supplies the text. The display is already held awake and the source is running
    // here; failDisplay undoes both through endDisplay.
    if (madeEncoder == nullptr || !*madeEncoder) {
        const auto* error = std::get_if<EncoderError>(&made);
        failDisplay("encodeur : échec de la création : " + (error ? *error : EncoderError{}).text());
        return;
    }
    video.use(std::move(*madeEncoder));
    log.write("encodeur : HEVC " + decimal(width) + " × " + decimal(height) + ", " +
              decimal(options.bitsPerSecond / 1'000'000) + " Mbit/s, 60 images/s attendues");
    // Comes last, so that a restart wanted in the meantime replaces a complete start. The failure
    // path above has returned before this.
    if (displaySession.takeWantedRestart()) stopForReconfiguration();
}

// Three outcomes: a missing permission keeps the request pending, a locked session ends it without
// a failure text for the monitor, and anything else goes to failDisplay.
void HostEngine::onSourceStartFailed(const SourceError& error) {
    assertOnQueue(*queue);
    // An error code has a meaning only within its domain, so both must match before the failure
    // counts as a refusal.
    const bool refused = error.domain == streamError::domain && error.code == streamError::notAllowed;
    displaySession.startFailed(refused);
    if (refused) {
        // When the stored status already says the permission is missing, the line is left out, so
        // repeated attempts do not fill the log.
        if (hostStatus.screenRecording == PermissionState::unknown ||
            hostStatus.screenRecording == PermissionState::granted)
            log.write("source : l'enregistrement de l'écran n'est pas accordé, la demande d'affichage attend");
        if (onCaptureAuthorization) onCaptureAuthorization(false);
        // This start may have been a restart of a running display, which still holds the displays
        // awake and leaves the state inSession. Both are taken back.
        displayAwake->release();
        // The request stays pending: the next search tick, or the permission, tries again.
        if (machine.state.is(SessionState::Case::inSession))
            transition(SessionState::linked(machine.state.linkKind().value_or(LinkKind::cable)));
        return;
    }
    if (isCaptureError(error, CaptureError::sessionLocked)) {
        log.write("affichage : REFUSÉ, la session du Mac est verrouillée ; rien n'est réveillé, aucun écran virtuel "
                  "créé, sessionEnd(failed) envoyé");
        sendSessionEnd(SessionEndReason::failed);
        endDisplay();
        return;
    }
    failDisplay("la source ne démarre pas : " + error.text);
}

void HostEngine::onSourceStopped(const SourceError& error) {
    assertOnQueue(*queue);
    // A stop without a display on screen needs no answer; a start that fails reports through
    // onSourceStartFailed.
    if (!displaySession.displaying()) return;
    // Stopping the share is the person's decision, so it ends the display with reason user and is
    // not followed by a restart.
    if (error.code == streamError::userStopped) {
        log.write("source : partage arrêté par la personne (\u22123817), fin de l'affichage");
        sendSessionEnd(SessionEndReason::user);
        endDisplay();
        return;
    }
    log.write("source : flux arrêté par macOS pendant l'affichage (" + decimal(error.code) + "), redémarrage");
    // The current time lets the session limit how often it restarts; without that, a stream that
    // macOS keeps stopping would restart forever.
    if (displaySession.mayRestart(clock.now())) stopForReconfiguration();
    else failDisplay("source : trois redémarrages en dix secondes");
}

// Only the source's stop takes time; input and video are dealt with at once. The new start can be
// requested right away because the chain holds it back until the stop has finished.
void HostEngine::stopForReconfiguration() {
    assertOnQueue(*queue);
    // Must come before beginDisplayIfReady, which turns back for an active session and accepts
    // inSession only while reconfiguring.
    displaySession.restart();
    input.suspend(currentDisplayID());
    video.restart();
    if (source) {
        // The virtual display stays: the next start resizes or replaces it.
        sourceChain->append([frameSource = source](std::function<void()> finished) {
            // The stop's error is ignored on purpose: finished must be called either way, or the
            // start queued behind it would never run.
            frameSource->stop([finished](std::optional<SourceError>) { finished(); });
        });
    }
    beginDisplayIfReady();
}

// The reason outlives the display: endDisplay clears only the requested flag in the monitor, and
// the failure text stays until startEncoder clears it at the next successful start.
void HostEngine::failDisplay(const std::string& reason) {
    assertOnQueue(*queue);
    log.write("affichage : ÉCHEC, " + reason + " ; sessionEnd(failed) envoyé, l'écran virtuel est rendu");
    sendSessionEnd(SessionEndReason::failed);
    onMain([reason](SessionMonitor& m) { m.updateDisplayFailure(reason); });
    endDisplay();
}

// What a display leaves behind on the engine side: the sent configuration, the
// last image, held input and the encoder. The link and the source are the callers'.
void HostEngine::dropVideoPipeline() {
    assertOnQueue(*queue);
    input.drop(currentDisplayID());
    video.drop();
}

// Keeps the link and tells the screen nothing about the end, so callers send the session end with
// their own reason first. A state that was inSession falls back to linked.
void HostEngine::endDisplay() {
    assertOnQueue(*queue);
    displayAwake->release();
    displaySession.end();
    dropVideoPipeline();
    video.clearRefusals();
    // Joins the same chain as the starts, so a start still under way completes first and is then
    // undone.
    chainStopAndRelease();
    onMain([](SessionMonitor& m) { m.updateDisplayRequested(false); });
    if (machine.state.is(SessionState::Case::inSession))
        transition(SessionState::linked(machine.state.linkKind().value_or(LinkKind::cable)));
}

void HostEngine::sendSessionEnd(SessionEndReason reason) {
    assertOnQueue(*queue);
    if (!connection) return;
    SessionEnd end;
    end.reason = reason;
    connection->sendNow(end.wireMessage());
}

void HostEngine::stopDisplayFromMacNow() {
    assertOnQueue(*queue);
    // A request still waiting, for example for the permission, can be stopped as well as a display
    // already shown.
    if (!displaySession.hasRequest() && !displaySession.displaying()) return;
    log.write("session : affichage arrêté depuis le Mac");
    sendSessionEnd(SessionEndReason::user);
    endDisplay();
}

void HostEngine::forgetScreen(const std::string& id) {
    assertOnQueue(*queue);
    // Without a store there is no key to remove, and the status 0 lets the rest run as after a
    // successful removal.
    const std::int32_t status = options.pairingStore ? options.pairingStore->removeKey(id) : 0;
    if (status == 0) log.write("jumelage : « Forget » pour " + id + " : clé effacée");
    else
        log.write("jumelage : « Forget » pour " + id + " : le trousseau a refusé (code " + decimal(status) +
                  "), la clé y est peut-être encore");
    // Posted after a success too: the empty value clears a failure shown for an earlier try.
    onMain([failed = status != 0 ? std::optional(id) : std::nullopt](SessionMonitor& m) {
        m.updateForgetFailure(failed);
    });
    // If the key could not be removed, the search, the offer and the link all stay as they were.
    if (status != 0) return;

    // Must run before the test below, so that knownCache no longer counts the removed key.
    refreshKnownPeers();
    if (knownCache.empty() && finder) {
        log.write("Bonjour : plus aucune clé du Wi-Fi gardée, la recherche des écrans s'arrête");
        finder->stop();
        finder.reset();
    }
    wifiSearch.forget(id);
    noteNeedsCable();

    // An offer under way to this screen is withdrawn, so that it cannot bring back a key just
    // forgotten.
    if (keyOffer.offeredTo(id)) {
        keyOffer.take();
        publishWifiSetup(WifiSetup::idle());
    }

    // Only a Wi-Fi link is cut; a cable link to the same screen goes on.
    if (!connection || connection->link()->kind() != LinkKind::wifi) return;
    const std::optional<Hello>& hello = connection->peerHello();
    const bool spoke = hello.has_value();
    // After a hello the id it carries decides; before it, the screen being dialled. If A was
    // expected but B answered, forgetting A leaves the link alone and forgetting B cuts it.
    const bool named = spoke ? hello->id == id : expectedScreenID == id;
    if (!named) return;
    log.write(std::string("jumelage : ") + (spoke ? "session en cours avec" : "connexion en cours vers") +
              " cet écran coupée");
    closeSession();
}

void HostEngine::quitNow() {
    assertOnQueue(*queue);
    input.interrupt(currentDisplayID());
    // A cable on trial has its own connection beside the main one, so it needs its own goodbye.
    if (std::optional<StandbyCable::Trial> trial = standbyCable.take())
        if (trial->connection) trial->connection->stopNow(ByeReason::stopped);
    if (connection) {
        log.write("moteur : fermeture de l'app, bye envoyé à l'écran");
        connection->stopNow(ByeReason::stopped);
        connection.reset();
    }
    // A virtual display vanishes with the process; the person must not be left before dark screens.
    std::optional<std::uint32_t> shown = currentDisplayID();
    if (shown && environment.layout && *shown != environment.layout->mainDisplayID())
        displayAwake->wakeDisplaysNow("fermeture de l'app pendant un affichage", quitWakeTimeout);
    displayAwake->release();
}

} // namespace kestrion
