#include "Kestrion/engine/HostEngine.h"

#include "kit/WifiKeyMessage.h"
#include "kit/WifiKeys.h"
#include "kit/WifiSetupRefusal.h"
#include "platform/text/LogNumber.h"

#include <charconv>

namespace kestrion {
namespace {

// The lines of the hand-over, each in one place.
constexpr const char* closedLine = "Wi-Fi par le câble : ignoré, le Wi-Fi est fermé dans cette version";
constexpr const char* noCableLine = "Wi-Fi par le câble : ignoré, aucun écran n'est relié par câble";
constexpr const char* noIDLine = "Wi-Fi par le câble : ignoré, l'écran relié ne dit pas son identifiant";
constexpr const char* otherScreenLine = "Wi-Fi par le câble : ignoré, l'écran relié n'est plus celui du geste";
constexpr const char* noDisplayLine = "Wi-Fi par le câble : ignoré, aucun affichage en cours";
constexpr const char* lockedLine = "Wi-Fi par le câble : ignoré, la session du Mac est verrouillée";
constexpr const char* busyLine = "Wi-Fi par le câble : ignoré, un échange est déjà en cours";
constexpr const char* pendingLine =
    "Wi-Fi par le câble : l'écran garde déjà une clé pour ce Mac et attend le geste de la personne";
// Goes out as the reason of a refused message when this Mac could not store the key.
constexpr const char* hostRefusalReason = "host";

std::string integer(std::int64_t value) { return logNumber::integer(value); }

// Tolerates a missing connection or link, both of which count as not on cable.
bool onCable(const std::shared_ptr<PeerConnection>& from) {
    return from && from->link() && from->link()->kind() == LinkKind::cable;
}

} // namespace

void HostEngine::offerWifiKey(const std::string& screenID) {
    assertOnQueue(*queue);
    if (!options.wifiAllowed()) return log.write(closedLine);
    if (!connection || !connection->link() || connection->link()->kind() != LinkKind::cable || !connection->peerHello())
        return log.write(noCableLine);
    const Hello& hello = *connection->peerHello();
    if (!hello.id || hello.id->empty()) return log.write(noIDLine);
    if (*hello.id != screenID) return log.write(otherScreenLine);
    if (!machine.state.is(SessionState::Case::inSession)) return log.write(noDisplayLine);
    if (displayAwake && displayAwake->isScreenLocked()) return log.write(lockedLine);
    if (keyOffer.open()) return log.write(busyLine);

    PeerInfo peer = hello.peerInfo();
    PairingStore::Key key = WifiKeys::makeKey();
    const WifiKeyOffer::Wait wait = keyOffer.make(peer, key, generation);

    std::string line = "Wi-Fi par le câble : geste de la personne, clé donnée à « " + peer.name + " » sur le câble";
    // The old key stays usable until the screen answers.
    if (options.pairingStore && options.pairingStore->key(peer.id))
        line += " (une clé existe déjà pour cet écran : elle reste valide jusqu'à la réponse)";
    log.write(line);

    connection->send(WifiKeyMessage(WifiKeyMessage::Step::offer, key).wireMessage());
    publishWifiSetup(WifiSetup::inProgress(peer));
    armOfferTimeout(wait);
}

void HostEngine::armOfferTimeout(const WifiKeyOffer::Wait& wait) {
    assertOnQueue(*queue);
    // Not tied to the link: it counts while the offer waits and no later wait (a
    // pending answer's) took over.
    queue->after(SessionTimings::duration(wait.seconds),
                 guarded<>(
                     Guard::keyOffer, [wait](HostEngine& e) { e.offerTimedOut(wait); }, Delivery::here));
}

void HostEngine::offerTimedOut(const WifiKeyOffer::Wait& wait) {
    assertOnQueue(*queue);
    std::optional<WifiKeyOffer::Offer> taken = keyOffer.take();
    if (!taken) return;
    log.write("Wi-Fi par le câble : pas de réponse de l'écran en " + integer(static_cast<std::int64_t>(wait.seconds)) +
              " s, rien n'est gardé");
    publishWifiSetup(WifiSetup::refused(std::move(taken->screen), WifiSetupRefusal::timeout));
}

void HostEngine::onWifiKeyMessage(const WifiKeyMessage& message, const std::shared_ptr<PeerConnection>& from) {
    assertOnQueue(*queue);
    using Step = WifiKeyMessage::Step;
    if (message.step == Step::status) {
        if (!options.wifiAllowed() || !onCable(from) || !message.kept) return;
        const bool kept = *message.kept;
        if (!keyOffer.noteKept(kept)) return;
        log.write(std::string("Wi-Fi par le câble : l'écran dit qu'il ") +
                  (kept ? "garde une clé" : "ne garde aucune clé") + " pour ce Mac");
        onMain([kept](SessionMonitor& m) { m.updateScreenKeepsKey(kept); });
        return;
    }

    // Answers count only for the offer made on this very link.
    const WifiKeyOffer::Offer* offer = onCable(from) ? keyOffer.answerable(generation) : nullptr;
    if (!offer) return;

    switch (message.step) {
    case Step::pending:
        log.write(pendingLine);
        publishWifiSetup(WifiSetup::waitingForScreen(offer->screen));
        if (std::optional<WifiKeyOffer::Wait> wait = keyOffer.waitForGesture()) armOfferTimeout(*wait);
        return;

    case Step::stored: {
        WifiKeyOffer::Offer taken = std::move(*keyOffer.take());
        const PeerInfo& peer = taken.screen;
        PairingStore* store = options.pairingStore.get();
        PairingStore::Saved saved{PairingStore::notAvailable, false};
        if (store) saved = store->addOrReplace(taken.key, peer.id, peer.name);
        const std::int32_t status = saved.status;
        if (status == PairingStore::success) {
            store->setKind(peer.kind, peer.id);
            from->send(WifiKeyMessage(Step::done).wireMessage());
            log.write("Wi-Fi par le câble : clé " + std::string(saved.replaced ? "remplacée" : "rangée") +
                      " des deux côtés pour « " + peer.name + " », confirmé à l'écran");
            // A Wi-Fi attempt may follow at once.
            wifiSearch.keyReplaced(peer.id);
            noteNeedsCable();
            refreshKnownPeers();
            publishWifiSetup(WifiSetup::ready(peer));
        } else {
            log.write("Wi-Fi par le câble : l'écran a rangé la clé, mais le trousseau de ce Mac l'a refusée (code " +
                      integer(status) + ") ; l'écran en est prévenu, à refaire");
            from->send(WifiKeyMessage(Step::refused, std::nullopt, std::string(hostRefusalReason)).wireMessage());
            publishWifiSetup(WifiSetup::refused(peer, WifiSetupRefusal::macKeychain));
        }
        return;
    }

    case Step::refused: {
        WifiSetupRefusal refusal =
            wifiSetupRefusalFromRaw(message.reason.value_or(std::string())).value_or(WifiSetupRefusal::declined);
        log.write("Wi-Fi par le câble : refusé par l'écran (" + std::string(rawValue(refusal)) + "), rien n'est gardé");
        PeerInfo peer = std::move(keyOffer.take()->screen);
        publishWifiSetup(WifiSetup::refused(peer, refusal));
        return;
    }

    case Step::offer:
    case Step::done:
    case Step::status: return;
    }
}

void HostEngine::publishWifiSetup(const WifiSetup& setup) {
    assertOnQueue(*queue);
    // publish returns the previous state, or nothing when there is no change to announce.
    std::optional<WifiSetup> before = keyOffer.publish(setup);
    if (!before) return;
    log.write("Wi-Fi par le câble, état publié : " + before->label() + " → " + setup.label());
    const bool ready = setup.is(WifiSetup::Case::ready);
    // The state is captured by value because the closure can run after this call has returned. A
    // ready state also means the screen holds a key, so both values reach the monitor in one
    // closure.
    onMain([setup, ready](SessionMonitor& m) {
        m.updateWifiSetup(setup);
        if (ready) m.updateScreenKeepsKey(true);
    });
}

} // namespace kestrion
