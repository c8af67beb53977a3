/*
 * Turns a fresh link into an accepted session. adopt gives the link a new generation, resets what
 * belonged to the previous one and starts a PeerConnection whose events are bound to that
 * generation. onHello then checks the screen's hello, answers it, moves to the linked state and
 * lets a waiting display start. A later check frees the source if the screen asks for nothing.
 */
#include "Kestrion/engine/HostEngine.h"

#include "kit/HelloAck.h"
#include "kit/WifiKeys.h"
#include "platform/text/LogNumber.h"

#include <charconv>

namespace kestrion {

// Link adoption and the hello exchange.

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds requestCheckDelay{3};
// What a screen whose hello carries no geometry is taken to be.
constexpr ScreenDescription defaultScreen{1920, 1200, 2.0};

std::string shortestDouble(double value) { return logNumber::shortest(value); }
std::string decimal(std::int64_t value) { return logNumber::integer(value); }
std::string oneDecimal(double value) { return logNumber::fixed(value, 1); }

} // namespace

std::string HostEngine::appVersion() const {
    assertOnQueue(*queue);
    // The application hands its "short (build)" text; without one both parts are unknown.
    return environment.appVersion.empty() ? std::string("? (?)") : environment.appVersion;
}

// The name falls back to "Mac" when the host name is absent or empty, so the screen has something
// to show.
Hello HostEngine::ownHello() const {
    assertOnQueue(*queue);
    std::string name = environment.hostName && !environment.hostName->empty() ? *environment.hostName : "Mac";
    return Hello(PeerRole::host, appVersion(), std::move(name), std::nullopt, options.identity.id, DeviceType::mac,
                 options.identity.model);
}

void HostEngine::adopt(std::shared_ptr<ByteLink> link, std::optional<PairingStore::Key> key,
                       std::optional<std::string> screenID) {
    assertOnQueue(*queue);
    if (!link) return;
    // Raised before the events are built below, so that they carry the new number and callbacks of
    // the previous link stop matching.
    ++generation;
    keyOffer.forgetKept();
    linkedAt = clock.monotonicMicros();
    // A request that came before a refused hello belongs to no screen we accepted:
    // it must not start a display on this link.
    if (displaySession.newLink()) onMain([](SessionMonitor& m) { m.updateDisplayRequested(false); });
    transition(SessionState::connecting(link->kind()));

    Hello hello = ownHello();
    // A proof needs both the key and the screen it belongs to; with either missing, the hello is
    // answered without one.
    proofKey = key && screenID ? key : std::nullopt;

    std::shared_ptr<PeerConnection> peer = PeerConnection::create(link, std::move(hello), timings, queue, clock);
    // Made for this link's generation: the events of a link given up are dropped.
    // The connection calls on the engine queue, so each runs where it is called.
    constexpr Guard ofLink = Guard::generation;
    constexpr Delivery here = Delivery::here;
    PeerConnection::Events events;
    events.onHello = guarded<const Hello&>(
        ofLink, [](HostEngine& e, const Hello& screenHello) { e.onHello(screenHello); }, here);
    events.onMessage = guarded<const WireMessage&>(
        ofLink, [](HostEngine& e, const WireMessage& message) { e.onMessage(message.rawType, message.payload); }, here);
    events.onLost = guarded<LossReason, const std::string&>(
        ofLink, [](HostEngine& e, LossReason reason, const std::string& text) { e.onLost(reason, text); }, here);
    events.onOversize = guarded<std::uint8_t, std::size_t>(
        ofLink, [](HostEngine& e, std::uint8_t type, std::size_t size) { e.onOversize(type, size); }, here);
    // Set before start: an event delivered during start would otherwise find no connection, and
    // onHello would drop the hello.
    connection = peer;
    peer->start(std::move(events));
}

void HostEngine::onHello(const Hello& hello) {
    assertOnQueue(*queue);
    if (!connection) return;
    // Keeps the connection alive to the end of this function even where the member is reset.
    const std::shared_ptr<PeerConnection> peer = connection;
    const LinkKind kind = peer->link()->kind();

    // Either mismatch is enough: protocol 2 from a display is refused, and so is protocol 1 from
    // another host. Both get the same "protocol" answer, and on a cable the refusal is noted
    // against the device.
    if (hello.protocol != 1 || hello.role != PeerRole::display) {
        log.write("session : hello refusé (protocole " + decimal(hello.protocol) + ", rôle " +
                  std::string(hello.role == PeerRole::display ? "display" : "host") + ")");
        // Answer, then say goodbye at once: nothing more of this screen's bytes is read.
        peer->sendNow(HelloAck(false, std::string("protocol")).wireMessage());
        peer->stopNow(ByeReason::version);
        connection.reset();
        if (currentDeviceID && cable) cable->noteRefusal(*currentDeviceID, clock.now());
        enterLost(LossReason::refused);
        return;
    }

    // A missing id counts as a wrong one, because the screen at this address can't be matched to
    // the one we called. It gets no HelloAck, and closeSession returns to searching.
    if (kind == LinkKind::wifi && expectedScreenID && (!hello.id || *hello.id != *expectedScreenID)) {
        log.write("Wi-Fi : l'id du hello n'est pas celui de l'écran appelé, lien fermé sans accord");
        closeSession();
        return;
    }

    std::optional<std::string> auth;
    // The proof covers both ids and the screen's nonce, so it is bound to this hello. It shows the
    // screen that we hold the shared key, and without our own id it can't be formed.
    if (kind == LinkKind::wifi && proofKey && options.identity.id)
        auth = WifiKeys::helloProof(*proofKey, *options.identity.id, hello.id.value_or(""), hello.nonce.value_or(""));
    peer->sendNow(HelloAck(true, std::nullopt, auth).wireMessage());
    // An accepted hello ends any recovery; a later loss starts its own count.
    lostAt.reset();

    if (kind == LinkKind::cable) {
        transition(SessionState::linked(LinkKind::cable));
        if (currentDeviceID && cable) {
            cable->clearBackoff(*currentDeviceID, clock.now());
            cable->markKnown(*currentDeviceID);
        }
    } else {
        if (hello.id && wifiSearch.answered(*hello.id)) noteNeedsCable();
        transition(SessionState::linked(LinkKind::wifi));
    }

    const ScreenDescription screen = hello.screen.value_or(defaultScreen);
    const std::uint64_t now = clock.monotonicMicros();
    // The values are unsigned, so the comparison keeps a smaller now from wrapping to a huge
    // number. From 1,000,000 to 1,250,400 µs gives 250.4 ms.
    const double sinceOpen = now >= linkedAt ? static_cast<double>(now - linkedAt) / 1000.0 : 0.0;
    log.write("session : écran « " + hello.name + " » (app " + hello.app + "), " + decimal(screen.width) + " × " +
              decimal(screen.height) + " pixels, échelle " + shortestDouble(screen.scale) + ", lien " +
              std::string(kind == LinkKind::wifi ? "wifi" : "cable") + ", hello reçu " + oneDecimal(sinceOpen) +
              " ms après l'ouverture du lien");

    onMain([info = hello.peerInfo()](SessionMonitor& m) { m.updatePeer(info); });
    // The screen is described before beginDisplayIfReady asks the session for an area to start
    // with.
    displaySession.describe(screen);
    sendHostStatus();
    // When displays do not wait for a request, a default one stands in, so the next call can start
    // at once.
    if (!options.displayOnRequest) displaySession.take(SessionRequest{});
    beginDisplayIfReady();

    // Guarded by generation: if this link is replaced within the delay, its check is dropped and
    // can't take the source from the next one.
    queue->after(requestCheckDelay,
                 guarded<>(
                     Guard::generation, [](HostEngine& e) { e.checkRequestAfterHello(); }, Delivery::here));
}

void HostEngine::checkRequestAfterHello() {
    assertOnQueue(*queue);
    // Any session that is no longer idle, even one still starting, keeps the source.
    if (!displaySession.idle() || !source) return;
    log.write("session : aucune demande d'affichage après le retour du lien, la source rend son écran");
    chainStopAndRelease();
}

} // namespace kestrion
