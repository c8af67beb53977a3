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

constexpr double busyFirstRest = 5;
constexpr double failureFirstRest = 1;
constexpr double longestRest = 30;
// A key refused this many times rests the screen the longest and asks for the cable.
constexpr std::int64_t tlsFailuresBeforeCable = 3;
// The screen's goodbye saying it serves another link.
constexpr const char* busyByeText = "bye 4";

std::string wholeSeconds(double seconds) { return logNumber::integer(static_cast<std::int64_t>(seconds)); }

std::chrono::system_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(value));
}

} // namespace

void HostEngine::chainStopAndRelease() {
    assertOnQueue(*queue);
    if (!source) return;
    sourceChain->append([frameSource = source](std::function<void()> finished) {
        frameSource->stopAndRelease([finished] { finished(); });
    });
}

void HostEngine::onLost(LossReason reason, const std::string& text, std::int64_t linkGeneration) {
    assertOnQueue(*queue);
    if (linkGeneration != generation) return;
    log.write("session : lien perdu (" + std::string(rawValue(reason)) + " : " + text + ")");
    const Date now = clock.now();

    if (connection && connection->link()->kind() == LinkKind::wifi) {
        const std::optional<Hello>& hello = connection->peerHello();
        std::optional<std::string> id = hello && hello->id ? hello->id : expectedScreenID;
        if (id) {
            auto nextStep = [&](double first) {
                auto step = busyStep.find(*id);
                double value = step == busyStep.end() ? first : std::min(step->second * 2, longestRest);
                busyStep[*id] = value;
                return value;
            };
            if (text == busyByeText) {
                double step = nextStep(busyFirstRest);
                busyUntil[*id] = now + seconds(step);
                log.write("Wi-Fi : l'écran " + *id + " est occupé par un autre lien, prochain essai dans " +
                          wholeSeconds(step) + " s");
                closeSession();
                return;
            }
            if (!hello) {
                const auto& link = connection->link();
                const bool keyUnknown = link && lastTLSError(*link) == TlsStatus::unknownPSKIdentity;
                std::vector<BonjourFinder::Screen> candidates = wifiCandidates();
                const auto announced = std::count_if(candidates.begin(), candidates.end(),
                                                     [&](const BonjourFinder::Screen& s) { return s.id == *id; });
                // With two announcements of one id the refusal may come from another
                // device, so it does not count against this key.
                if (announced == 1 && keyUnknown) {
                    if (++tlsFailures[*id] >= tlsFailuresBeforeCable) busyUntil[*id] = now + seconds(longestRest);
                    noteNeedsCable();
                } else if (tlsFailures.erase(*id) > 0) {
                    noteNeedsCable();
                }
                double step = nextStep(failureFirstRest);
                Date until = now + seconds(step);
                auto resting = busyUntil.find(*id);
                busyUntil[*id] = resting == busyUntil.end() ? until : std::max(resting->second, until);
                if (!lostAt) {
                    resetLinkState();
                    transition(SessionState::searching());
                    return;
                }
            }
        }
    }

    if (connection && connection->link()->kind() == LinkKind::cable) {
        using C = WifiSetup::Case;
        if (offer) {
            PeerInfo screen = offer->screen;
            offer.reset();
            log.write("Wi-Fi par le câble : lien perdu pendant l'échange, rien n'est gardé");
            publishWifiSetup(WifiSetup::refused(std::move(screen), WifiSetupRefusal::timeout));
        } else if (wifiSetup.is(C::ready) || wifiSetup.is(C::refused) || wifiSetup.is(C::failed)) {
            publishWifiSetup(WifiSetup::idle());
        }
    }

    if (machine.state.is(SessionState::Case::connecting) || reason == LossReason::refused ||
        reason == LossReason::protocolError) {
        if (currentDeviceID && cable) cable->noteRefusal(*currentDeviceID, now);
    }
    resetLinkState();

    if (reason == LossReason::refused) {
        enterLost(LossReason::refused);
        return;
    }
    if (machine.state.is(SessionState::Case::linked) || machine.state.is(SessionState::Case::inSession)) lostAt = now;
    else if (!lostAt) lostAt = now;
    transition(SessionState::recovering(reason));
}

void HostEngine::closeSession() {
    assertOnQueue(*queue);
    if (!displaySession.idle()) {
        if (connection) connection->sendNow(SessionEnd{SessionEndReason::user}.wireMessage());
        endDisplay();
    }
    resetLinkState();
    chainStopAndRelease();
    lostAt.reset();
    transition(SessionState::searching());
}

void HostEngine::onTrialHello(const Hello& hello, std::int64_t serial) {
    assertOnQueue(*queue);
    if (!standby || standby->serial != serial) return;
    std::shared_ptr<PeerConnection> trial = standby->connection;
    const std::optional<std::int64_t> deviceID = standby->deviceID;
    standby.reset();
    if (!trial) return;

    if (connection) {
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

    adopted = Adopted{serial, ++generation};
    keptSaid.reset();
    proofKey.reset();
    currentDeviceID = deviceID;
    expectedScreenID.reset();
    linkedAt = clock.monotonicMicros();
    if (displaySession.newLink()) onMain([](SessionMonitor& m) { m.updateDisplayRequested(false); });
    transition(SessionState::connecting(LinkKind::cable));
    connection = trial;
    onHello(hello, generation);
}

void HostEngine::onTrialMessage(std::uint8_t type, const std::vector<std::uint8_t>& payload, std::int64_t serial) {
    assertOnQueue(*queue);
    if (!adopted || adopted->serial != serial) return;
    onMessage(type, payload, adopted->generation);
}

void HostEngine::onTrialOversize(std::uint8_t type, std::size_t size, std::int64_t serial) {
    assertOnQueue(*queue);
    if (!adopted || adopted->serial != serial || adopted->generation != generation) return;
    onOversize(type, size, adopted->generation);
}

void HostEngine::onTrialLost(LossReason reason, const std::string& text, std::int64_t serial) {
    assertOnQueue(*queue);
    if (standby && standby->serial == serial) {
        const std::optional<std::int64_t> deviceID = standby->deviceID;
        standby.reset();
        log.write("câble : pas de hello de l'appareil branché (" + std::string(rawValue(reason)) + " : " + text +
                  "), le lien Wi-Fi est gardé");
        if (deviceID && cable) cable->noteRefusal(*deviceID, clock.now());
        return;
    }
    if (adopted && adopted->serial == serial) onLost(reason, text, adopted->generation);
}

} // namespace kestrion
