/*
 * Decides what follows the loss of a link, and how a cable connection on trial takes over from an
 * idle Wi-Fi link. onLost settles the special Wi-Fi cases and a key offer over the cable first,
 * then resets the link and moves on to lost or recovering. Trial events carry a serial number,
 * from which standbyCable.owner tells whether they concern the trial, the main link or nobody.
 * Once its hello has been accepted, the trial's messages and its loss go through the same methods
 * as those of the main link.
 */
#include "Kestrion/engine/HostEngine.h"

#include "kit/SessionEnd.h"
#include "Kestrion/engine/NetworkLink.h"
#include "platform/tls/TlsStatus.h"
#include "platform/text/LogNumber.h"

#include <algorithm>
#include <charconv>

namespace kestrion {

// Link loss, recovery, and the trial cable connection beside an idle Wi-Fi link.

namespace {

// The screen's goodbye saying it serves another link.
constexpr const char* busyByeText = "bye 4";

// Cuts the fraction, so 7.9 is logged as 7.
std::string wholeSeconds(double seconds) { return logNumber::integer(static_cast<std::int64_t>(seconds)); }

} // namespace

void HostEngine::chainStopAndRelease() {
    assertOnQueue(*queue);
    if (!source) return;
    // Unlike the stop in stopForReconfiguration, this also gives the virtual display back. The
    // step holds its own pointer to the source, so it can run after the engine has let go of it.
    sourceChain->append([frameSource = source](std::function<void()> finished) {
        frameSource->stopAndRelease([finished] { finished(); });
    });
}

// A Wi-Fi link that is busy, or that ended before its hello outside a recovery, goes back to
// searching. A refusal goes to lost and other losses to recovering.
void HostEngine::onLost(LossReason reason, const std::string& text) {
    assertOnQueue(*queue);
    log.write("session : lien perdu (" + std::string(rawValue(reason)) + " : " + text + ")");
    const Date now = clock.now();

    if (connection && connection->link()->kind() == LinkKind::wifi) {
        const std::optional<Hello>& hello = connection->peerHello();
        // The id from the hello wins over the expected one. With neither, there is no screen to
        // hold the loss against, and the general path below applies.
        std::optional<std::string> id = hello && hello->id ? hello->id : expectedScreenID;
        if (id) {
            // A busy screen says nothing against its key, so it only gets a pause and the loss
            // does not count as a failed attempt.
            if (text == busyByeText) {
                const double step = wifiSearch.restBusy(*id, now);
                log.write("Wi-Fi : l'écran " + *id + " est occupé par un autre lien, prochain essai dans " +
                          wholeSeconds(step) + " s");
                closeSession();
                return;
            }
            if (!hello) {
                const auto& link = connection->link();
                // Must be read before resetLinkState, while the connection and its link are still
                // there.
                const bool keyUnknown = link && lastTLSError(*link) == TlsStatus::unknownPSKIdentity;
                std::vector<BonjourFinder::Screen> candidates = wifiCandidates();
                const auto announced = std::count_if(candidates.begin(), candidates.end(),
                                                     [&](const BonjourFinder::Screen& s) { return s.id == *id; });
                // With two announcements of one id the refusal may come from another
                // device, so it does not count against this key.
                if (wifiSearch.endedBeforeHello(*id, announced == 1 && keyUnknown, now)) noteNeedsCable();
                // With lostAt set, this attempt belongs to a recovery and falls through, so the
                // recovery goes on. Without it, this was an ordinary search, which simply resumes.
                if (!lostAt) {
                    resetLinkState();
                    transition(SessionState::searching());
                    return;
                }
            }
        }
    }

    if (connection && connection->link()->kind() == LinkKind::cable) {
        // An offer still open is reported as refused, so that the setup does not stay waiting; one
        // that has already ended only resets what is shown.
        if (std::optional<WifiKeyOffer::Offer> taken = keyOffer.take()) {
            log.write("Wi-Fi par le câble : lien perdu pendant l'échange, rien n'est gardé");
            publishWifiSetup(WifiSetup::refused(std::move(taken->screen), WifiSetupRefusal::timeout));
        } else if (keyOffer.ended()) {
            publishWifiSetup(WifiSetup::idle());
        }
    }

    // Failing to connect, a refusal or a protocol error counts against the cable device; an
    // established link that merely drops does not. The old state and currentDeviceID are needed
    // here, so this precedes the reset and the transition.
    if (machine.state.is(SessionState::Case::connecting) || reason == LossReason::refused ||
        reason == LossReason::protocolError) {
        if (currentDeviceID && cable) cable->noteRefusal(*currentDeviceID, now);
    }
    resetLinkState();

    if (reason == LossReason::refused) {
        enterLost(LossReason::refused);
        return;
    }
    // An established link starts a new loss time, while a failed retry keeps the first: lost at 10
    // s with a retry failing at 14 s, lostAt stays at 10 s.
    if (machine.state.is(SessionState::Case::linked) || machine.state.is(SessionState::Case::inSession)) lostAt = now;
    else if (!lostAt) lostAt = now;
    transition(SessionState::recovering(reason));
}

void HostEngine::closeSession() {
    assertOnQueue(*queue);
    // The session end needs the connection, so it goes out before resetLinkState.
    if (!displaySession.idle()) {
        if (connection) connection->sendNow(SessionEnd{SessionEndReason::user}.wireMessage());
        endDisplay();
    }
    resetLinkState();
    // Also covers an idle session, for which endDisplay was not called.
    chainStopAndRelease();
    // Cleared because this end is deliberate; a loss time left here would make the next failed
    // Wi-Fi attempt look like part of a recovery.
    lostAt.reset();
    transition(SessionState::searching());
}

void HostEngine::onTrialHello(const Hello& hello, std::int64_t serial) {
    assertOnQueue(*queue);
    // A late hello, or a second one after the takeover, no longer belongs to a trial and is
    // ignored.
    if (standbyCable.owner(serial, generation) != StandbyCable::Owner::trial) return;
    std::optional<StandbyCable::Trial> taken = standbyCable.take();
    std::shared_ptr<PeerConnection> trial = taken->connection;
    const std::optional<std::int64_t> deviceID = taken->deviceID;
    if (!trial) return;

    if (connection) {
        // Checked again now, since a display may have started while the cable was being tried.
        // Only a linked Wi-Fi connection without a display gives way.
        const bool idleWifi = connection->link()->kind() == LinkKind::wifi &&
                              machine.state.is(SessionState::Case::linked) && displaySession.idle();
        if (!idleWifi) {
            log.write("câble : il répond, mais un affichage a commencé entre-temps ; le câble est rendu");
            trial->stopNow(ByeReason::stopped);
            return;
        }
        log.write("câble : il répond (hello), le lien Wi-Fi sans affichage est rendu, le câble prend la place");
        closeSession();
    } else if (SessionState::allows(SessionState::Case::connecting, machine.state.which())) {
        log.write("câble : il répond (hello), le câble prend la place");
    }

    // Only a state that may begin a link takes the trial over; the rule would
    // refuse `connecting` and leave a link that no state accounts for.
    if (!SessionState::allows(SessionState::Case::connecting, machine.state.which())) {
        log.write("câble : il répond (hello), mais l'état " + machine.state.label() +
                  " ne permet pas de le prendre ; le câble est rendu");
        trial->stopNow(ByeReason::stopped);
        return;
    }

    // From here on the trial's events are those of the main link of this generation.
    standbyCable.adopted(serial, ++generation);
    keyOffer.forgetKept();
    proofKey.reset();
    currentDeviceID = deviceID;
    expectedScreenID.reset();
    linkedAt = clock.monotonicMicros();
    if (displaySession.newLink()) onMain([](SessionMonitor& m) { m.updateDisplayRequested(false); });
    transition(SessionState::connecting(LinkKind::cable));
    // Set before onHello, so that the hello is handled as if it had arrived on the main link.
    connection = trial;
    onHello(hello);
}

void HostEngine::onTrialMessage(std::uint8_t type, const std::vector<std::uint8_t>& payload, std::int64_t serial) {
    assertOnQueue(*queue);
    // Only an adopted trial may speak to the engine; messages before that are dropped.
    if (standbyCable.owner(serial, generation) == StandbyCable::Owner::link) onMessage(type, payload);
}

void HostEngine::onTrialOversize(std::uint8_t type, std::size_t size, std::int64_t serial) {
    assertOnQueue(*queue);
    if (standbyCable.owner(serial, generation) == StandbyCable::Owner::link) onOversize(type, size);
}

void HostEngine::onTrialLost(LossReason reason, const std::string& text, std::int64_t serial) {
    assertOnQueue(*queue);
    switch (standbyCable.owner(serial, generation)) {
    case StandbyCable::Owner::trial: {
        // Taking the trial out ends it, while the Wi-Fi link and the state stay untouched. The
        // device is noted as refusing, as onLost does for a failed cable.
        const std::optional<std::int64_t> deviceID = standbyCable.take()->deviceID;
        log.write("câble : pas de hello de l'appareil branché (" + std::string(rawValue(reason)) + " : " + text +
                  "), le lien Wi-Fi est gardé");
        if (deviceID && cable) cable->noteRefusal(*deviceID, clock.now());
        return;
    }
    case StandbyCable::Owner::link: onLost(reason, text); return;
    case StandbyCable::Owner::nobody: return;
    }
}

} // namespace kestrion
