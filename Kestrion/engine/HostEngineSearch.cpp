#include "Kestrion/engine/HostEngine.h"

#include "Kestrion/engine/FileDescriptorLink.h"
#include "Kestrion/engine/USBMux.h"
#include "kit/ProtocolV1.h"
#include "kit/WifiKeys.h"
#include "platform/tls/NetworkConnection.h"
#include "Kestrion/engine/NetworkLink.h"
#include "platform/text/LogNumber.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>

namespace kestrion {
namespace {

using namespace std::chrono_literals;

// The text of fallbackLine states this limit as 1 s, so the two have to change together.
constexpr auto resolutionLimit = 1s;
// Time spent in the lost state before the search starts again.
constexpr auto lostPause = 5s;
// Upper bound on the unpaired screens passed to the monitor, however many are announced nearby.
constexpr std::size_t unpairedListed = 5;

constexpr const char* fakeScreenName = "faux écran";
constexpr const char* directScreenName = "écran (adresse directe)";
constexpr const char* keyVanishedLine =
    "Wi-Fi : plus de clé pour cet écran après la résolution, aucun lien n'est ouvert";
constexpr const char* resolvedLine = "Wi-Fi : annonce résolue en adresse, lien TLS ouvert vers elle";
constexpr const char* fallbackLine = "Wi-Fi : annonce non résolue en 1 s, REPLI : lien TLS ouvert vers l'annonce "
                                     "(l'erreur de clé inconnue peut ne pas être rendue)";
constexpr const char* standbyLine =
    "câble : un appareil branché est essayé à côté du lien Wi-Fi sans affichage, qui reste ouvert d'ici son hello";
constexpr const char* unresolvedCloseText = "résolution : l'annonce n'a pas donné d'adresse";

using logNumber::integer;

std::string joinedOrNone(const std::vector<std::string>& ids) {
    if (ids.empty()) return "aucun";
    std::string text;
    for (const std::string& id : ids) {
        if (!text.empty()) text += ", ";
        text += id;
    }
    return text;
}

// Guards one delivery of a resolution result and holds the resolution until then.
struct Once {
    bool done = false;
    std::unique_ptr<BonjourResolution> resolution;
};

// A key that no screen holds, for the wrong-key test switch; made once per run.
const PairingStore::Key& wrongKey() {
    static const PairingStore::Key key = WifiKeys::makeKey();
    return key;
}

// A Wi-Fi link to an announcement that could not be resolved in time. Our TLS
// link dials an address, so the announcement is resolved here, without the
// short limit, when the link is opened; sends wait until then.
class ServiceLink final : public ByteLink, public std::enable_shared_from_this<ServiceLink> {
public:
    // The resolver answers on `answers` (the engine queue); the TLS link gets its
    // own queue from `queues`.
    ServiceLink(ServiceEndpoint endpoint, NetworkParameters parameters, std::shared_ptr<BonjourResolver> resolver,
                std::shared_ptr<DispatchQueue> answers, QueueFactory& queues)
        : endpoint_(std::move(endpoint)), parameters_(std::move(parameters)), resolver_(std::move(resolver)),
          answers_(std::move(answers)), queues_(queues) {}

    LinkKind kind() const override { return LinkKind::wifi; }
    // Constant, so it already reads true while the announcement is still being resolved and no TLS
    // link exists.
    bool isAuthenticated() const override { return true; }

    std::size_t pendingBytes() const override {
        std::lock_guard guard(lock_);
        // Until the inner link exists, the bytes held here are the pending ones: after sends of
        // 1,000 and 2,000 bytes the answer is 3,000.
        if (inner_) return inner_->pendingBytes();
        return waitingBytes_;
    }

    void open(DataHandler onData, CloseHandler onClosed) override {
        {
            std::lock_guard guard(lock_);
            // Opening twice, or after close, does nothing, and the handlers passed in are not
            // kept.
            if (opened_ || closed_) return;
            opened_ = true;
            onData_ = std::move(onData);
            onClosed_ = std::move(onClosed);
        }
        // A weak reference keeps a pending answer from holding the link alive; once the owner lets
        // go, the answer is ignored. The link must be owned by a shared_ptr, or this reference is
        // empty and no answer ever arrives.
        std::weak_ptr<ServiceLink> weak = weak_from_this();
        // The lock is not held during this call. The mutex is not recursive, so an answer given
        // from inside resolve would otherwise deadlock in resolved().
        auto resolution = resolver_->resolve(endpoint_, answers_, [weak](std::optional<ResolvedService> service) {
            if (auto self = weak.lock()) self->resolved(std::move(service));
        });
        std::lock_guard guard(lock_);
        // If the link was closed or answered in the meantime, the handle is not stored and ends
        // with this scope, after the guard has released the lock.
        if (!closed_ && !inner_) resolution_ = std::move(resolution);
    }

    void send(std::vector<std::uint8_t> bytes) override {
        std::lock_guard guard(lock_);
        if (closed_) return;
        if (inner_) return inner_->send(std::move(bytes));
        // Sends made before open wait here too, and keep their order.
        waitingBytes_ += bytes.size();
        waiting_.push_back(std::move(bytes));
    }

    void close() override {
        std::lock_guard guard(lock_);
        if (closed_) return;
        closed_ = true;
        // Dropping the handlers means that closing during the resolution does not call onClosed.
        // Once the inner link exists it owns the handlers, and these are already empty.
        onData_ = nullptr;
        onClosed_ = nullptr;
        waiting_.clear();
        waitingBytes_ = 0;
        resolution_.reset();
        if (inner_) inner_->close();
    }

    std::optional<std::int32_t> lastTLSError() const {
        std::lock_guard guard(lock_);
        // There can be no TLS error before the inner link has been made.
        return inner_ ? inner_->lastTLSError() : std::nullopt;
    }

private:
    void resolved(std::optional<ResolvedService> service) {
        CloseHandler failed;
        {
            std::lock_guard guard(lock_);
            // An answer that comes after close, or a second one, must not create another link.
            if (closed_ || inner_) return;
            resolution_.reset();
            if (!service || service->host.empty()) {
                // Without a host the link counts as closed, so later sends are dropped. The close
                // handler is only moved out here, to be called at the end.
                closed_ = true;
                failed = std::move(onClosed_);
                onData_ = nullptr;
                waiting_.clear();
                waitingBytes_ = 0;
            } else {
                inner_ = NetworkLink::create(NetworkTarget{service->host, service->port}, parameters_, LinkKind::wifi,
                                             true, queues_);
                // The link's queue keeps these in order: opened first, then what waited.
                inner_->open(std::move(onData_), std::move(onClosed_));
                for (auto& bytes : waiting_) inner_->send(std::move(bytes));
                waiting_.clear();
                waitingBytes_ = 0;
            }
        }
        // Called with the lock released, so the handler may call close() or pendingBytes() on this
        // very link without deadlocking.
        if (failed) failed(unresolvedCloseText);
    }

    const ServiceEndpoint endpoint_;
    const NetworkParameters parameters_;
    const std::shared_ptr<BonjourResolver> resolver_;
    const std::shared_ptr<DispatchQueue> answers_;
    // Held by reference: the factory must outlive the link, because it is used when the answer
    // arrives.
    QueueFactory& queues_;

    // Guards the fields below. Those above are fixed at construction and are read without it.
    mutable std::mutex lock_;
    bool opened_ = false;
    bool closed_ = false;
    DataHandler onData_;
    CloseHandler onClosed_;
    std::vector<std::vector<std::uint8_t>> waiting_;
    // Sum of the sizes in waiting_; every place that fills or clears one must do the same to the
    // other.
    std::size_t waitingBytes_ = 0;
    // Set at most once and kept after close, so lastTLSError can still report why the link failed.
    std::shared_ptr<NetworkLink> inner_;
    std::unique_ptr<BonjourResolution> resolution_;
};

} // namespace

// ---- The tick -----------------------------------------------------------------------

void HostEngine::searchTick() {
    assertOnQueue(*queue);
    updateWifiLists();
    if (wifiSearch.resolving(generation)) return;

    if (connection) {
        bool idleWifi = connection->link() && connection->link()->kind() == LinkKind::wifi &&
                        machine.state.is(SessionState::Case::linked) && displaySession.idle() &&
                        !standbyCable.waiting();
        if (idleWifi) {
            if (std::shared_ptr<ByteLink> cableLink = connectCable()) {
                tryStandbyCable(std::move(cableLink));
                return;
            }
        }
        beginDisplayIfReady();
        return;
    }
    if (standbyCable.waiting()) return;

    const Date now = clock.now();
    switch (machine.state.which()) {
    case SessionState::Case::recovering:
        if (lostAt && now - *lostAt > SessionTimings::duration(timings.recoveryWindow)) {
            enterLost(LossReason::timeout);
            return;
        }
        break; // keeps searching while it recovers
    case SessionState::Case::lost:
        if (lostAt && now - *lostAt >= lostPause) {
            lostAt.reset();
            searchingSince = now;
            transition(SessionState::searching());
        }
        return;
    case SessionState::Case::searching: break;
    default: return;
    }

    if (std::shared_ptr<ByteLink> cableLink = connectCable()) {
        adopt(std::move(cableLink), std::nullopt, std::nullopt);
        return;
    }

    // Wi-Fi: at most one screen is called per tick.
    const std::vector<BonjourFinder::Screen> candidates = wifiCandidates();
    std::set<std::string> tried;
    for (const BonjourFinder::Screen& candidate : candidates) {
        const std::string& id = candidate.id;
        if (tried.count(id)) continue;
        if (!options.wrongPairingKey &&
            std::none_of(knownCache.begin(), knownCache.end(), [&](const KnownPeer& p) { return p.id == id; }))
            continue;
        std::optional<PairingStore::Key> key;
        if (options.wrongPairingKey) key = wrongKey();
        else if (options.pairingStore) key = options.pairingStore->key(id);
        if (!key) continue;
        tried.insert(id);
        if (wifiSearch.resting(id, now)) continue;

        std::vector<const BonjourFinder::Screen*> announcements;
        for (const BonjourFinder::Screen& other : candidates)
            if (other.id == id) announcements.push_back(&other);
        const auto count = static_cast<std::int64_t>(announcements.size());
        const std::int64_t number = wifiSearch.nextTurn(id, count);
        const NetworkEndpoint endpoint = announcements[static_cast<std::size_t>(number)]->endpoint;

        log.write("Wi-Fi : connexion TLS vers " + endpointText(endpoint) + " (annonce " + integer(number + 1) +
                  " sur " + integer(count) + " pour cet écran)" +
                  (options.wrongPairingKey ? " avec une clé FAUSSE (essai)" : ", clé de cet écran"));

        wifiSearch.beginResolving(generation);
        // The answer comes on the engine queue.
        resolve(endpoint,
                guarded<Resolved>(
                    Guard::generation,
                    [id, endpoint](HostEngine& e, Resolved result) { e.openWifiLink(std::move(result), id, endpoint); },
                    Delivery::here));
        return;
    }
}

// ---- Wi-Fi lists -----------------------------------------------------------------------

void HostEngine::updateWifiLists() {
    assertOnQueue(*queue);
    // When Wi-Fi is not allowed, the monitor receives no new lists and keeps what it was last
    // given.
    if (!options.wifiAllowed()) return;
    std::vector<KnownPeer> reachable;
    std::vector<PeerInfo> unpaired;
    for (const BonjourFinder::Screen& candidate : wifiCandidates()) {
        auto known = std::find_if(knownCache.begin(), knownCache.end(),
                                  [&](const KnownPeer& p) { return p.id == candidate.id; });
        if (known != knownCache.end()) {
            // A paired screen whose key was refused appears in neither list: it is not offered as
            // reachable, and it is not unpaired. Repeated announcements add a single entry.
            if (!wifiSearch.refusedKey(candidate.id) &&
                std::find(reachable.begin(), reachable.end(), *known) == reachable.end())
                reachable.push_back(*known);
        } else if (unpaired.size() < unpairedListed &&
                   std::none_of(unpaired.begin(), unpaired.end(),
                                [&](const PeerInfo& p) { return p.id == candidate.id; })) {
            // Only the identifier and the name come from the announcement; the other fields are
            // filled with fixed values.
            unpaired.push_back(PeerInfo{candidate.id, candidate.name, DeviceType::ipad, std::nullopt, ""});
        }
    }
    std::vector<std::string> ids;
    for (const KnownPeer& peer : reachable) ids.push_back(peer.id);
    // The result gates the log line only; the monitor is updated on every pass. An empty list is
    // logged as "aucun".
    if (wifiSearch.noteReachable(ids))
        log.write("Wi-Fi : écrans jumelés joignables à cet instant : " + joinedOrNone(ids));
    onMain([unpaired = std::move(unpaired), reachable = std::move(reachable)](SessionMonitor& m) mutable {
        m.updateSeenUnpaired(std::move(unpaired));
        m.updateReachableOnWifi(std::move(reachable));
    });
}

std::vector<BonjourFinder::Screen> HostEngine::wifiCandidates() {
    assertOnQueue(*queue);
    std::vector<BonjourFinder::Screen> screens;
    if (!options.wifiDirect) {
        if (!finder) return screens;
        // Announcements not marked secure are left out, so they reach neither the lists nor the
        // search.
        for (BonjourFinder::Screen& screen : finder->found())
            if (screen.secure) screens.push_back(std::move(screen));
        return screens;
    }
    const auto* direct = std::get_if<HostPortEndpoint>(&*options.wifiDirect);
    // Direct mode needs both a screen identifier and a host with a port; if either is missing
    // there are no candidates, and the finder is not used instead.
    if (!options.wifiDirectScreenID || !direct) return screens;
    const std::string& id = *options.wifiDirectScreenID;
    // The fake screen carries the same identifier as the direct one, so the tick treats them as
    // two announcements of one screen and asks nextTurn to choose between them.
    if (options.wifiFake) screens.push_back({id, fakeScreenName, *options.wifiFake, true});
    // The host comes from the option but the port does not: the protocol's Wi-Fi port replaces it.
    screens.push_back({id, directScreenName, HostPortEndpoint{direct->host, ProtocolV1::wifiPort}, true});
    return screens;
}

// ---- Address resolution ------------------------------------------------------------------

bool HostEngine::isLocalOrPrivateIPv4(std::span<const std::uint8_t> a) {
    if (a.size() != 4) return false;
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 169 && a[1] == 254);
}

bool HostEngine::isLocalOrPrivateIPv6(std::span<const std::uint8_t> a) {
    if (a.size() != 16) return false;
    // The first test is link-local fe80::/10, whose second byte runs from 0x80 to 0xBF; the others
    // are the unique local range fc00::/7. So fe80::1 and fd00::1 pass, while fec0::1 and ::1 do
    // not.
    return (a[0] == 0xFE && a[1] >= 0x80 && a[1] <= 0xBF) || a[0] == 0xFC || a[0] == 0xFD;
}

void HostEngine::resolve(const NetworkEndpoint& endpoint, std::function<void(Resolved)> completion) {
    assertOnQueue(*queue);
    const auto* service = std::get_if<ServiceEndpoint>(&endpoint);
    if (!service) {
        // There is nothing to look up for a host and port, but the answer still goes through the
        // queue, so the completion never runs inside this call.
        queue->async([completion = std::move(completion)] { completion(Resolved{}); });
        return;
    }
    if (!environment.resolver) environment.resolver = makeBonjourResolver();

    // The resolver's answer and the time-out share one delivery: the first wins,
    // and ends the resolution at the daemon so that timed-out ones do not pile up.
    auto once = std::make_shared<Once>();
    auto deliver = std::make_shared<std::function<void(Resolved)>>(
        [once, completion = std::move(completion)](Resolved result) mutable {
            // The answer and the time-out both arrive on the engine queue, so a plain flag is
            // enough to let one of them through.
            if (once->done) return;
            once->done = true;
            once->resolution.reset();
            // Moved out before it runs, so what the completion captured is freed after the call
            // even though the timer still holds this function.
            auto run = std::move(completion);
            completion = nullptr;
            run(std::move(result));
        });

    auto resolution = environment.resolver->resolve(*service, queue, [deliver](std::optional<ResolvedService> found) {
        Resolved result;
        if (found && !found->host.empty()) {
            // The length of the address selects the IPv4 or IPv6 test. An address of another
            // length, or a missing host, leaves the result as it is on a time-out.
            bool local = found->address.size() == 4    ? isLocalOrPrivateIPv4(found->address)
                         : found->address.size() == 16 ? isLocalOrPrivateIPv6(found->address)
                                                       : false;
            if (found->address.size() == 4 || found->address.size() == 16) {
                result.kind = local ? Resolved::Kind::address : Resolved::Kind::outside;
                if (local) result.endpoint = HostPortEndpoint{found->host, found->port};
            }
        }
        (*deliver)(std::move(result));
    });
    // If the answer already came during the resolve call, the handle is not stored and ends with
    // this function.
    if (!once->done) once->resolution = std::move(resolution);
    // The timer is not cancelled. After an answer at 200 ms it still fires at 1 s, finds the
    // delivery done and returns.
    queue->after(resolutionLimit, [deliver] { (*deliver)(Resolved{}); });
}

void HostEngine::openWifiLink(Resolved resolved, const std::string& screenID, const NetworkEndpoint& endpoint) {
    assertOnQueue(*queue);
    // Comes before every early return: if the mark stayed set, the following ticks would stop at
    // their resolving check.
    wifiSearch.endResolving();
    // The tick's conditions may no longer hold, since up to a second has passed: a link, a cable
    // trial or another state may have come in between.
    bool mayCall = machine.state.is(SessionState::Case::recovering) || machine.state.is(SessionState::Case::searching);
    if (connection || standbyCable.waiting() || !mayCall) return;

    std::optional<PairingStore::Key> key;
    // The key is read again rather than carried over from the tick, as the pairing may have been
    // removed during the resolution.
    if (options.wrongPairingKey) key = wrongKey();
    else if (options.pairingStore) key = options.pairingStore->key(screenID);
    if (!key) {
        log.write(keyVanishedLine);
        return;
    }

    NetworkEndpoint target = endpoint;
    switch (resolved.kind) {
    case Resolved::Kind::outside: {
        // The screen is put to rest so that the next tick does not call it straight away. The step
        // is in seconds and is cut to a whole number for the log.
        const double step = wifiSearch.restBusy(screenID, clock.now());
        log.write("Wi-Fi : l'annonce mène à une adresse qui n'est ni de lien local ni privée, essai abandonné, "
                  "prochain essai dans " +
                  integer(static_cast<std::int64_t>(step)) + " s");
        return;
    }
    case Resolved::Kind::address:
        if (resolved.endpoint) target = *resolved.endpoint;
        log.write(resolvedLine);
        break;
    case Resolved::Kind::none:
        // A direct host and port also arrives with this kind, because it was never resolved; the
        // fallback line would be wrong for it.
        if (std::holds_alternative<ServiceEndpoint>(endpoint)) log.write(fallbackLine);
        break;
    }

    NetworkParameters parameters = NetworkLink::parameters({*key});
    // Both fields describe the link about to be adopted: a Wi-Fi link has an expected screen and
    // no cable device, the reverse of what connectCable sets.
    expectedScreenID = screenID;
    currentDeviceID.reset();

    QueueFactory& queues = environment.queues ? *environment.queues : systemQueueFactory();
    std::shared_ptr<ByteLink> link;
    if (const auto* address = std::get_if<HostPortEndpoint>(&target)) {
        link = NetworkLink::create(NetworkTarget{address->host, address->port}, std::move(parameters), LinkKind::wifi,
                                   true, queues);
    } else {
        if (!environment.resolver) environment.resolver = makeBonjourResolver();
        // The target is still the announcement here, so this link resolves it again, this time
        // without the one-second limit.
        link = std::make_shared<ServiceLink>(std::get<ServiceEndpoint>(target), std::move(parameters),
                                             environment.resolver, queue, queues);
    }
    adopt(std::move(link), std::move(key), screenID);
}

std::optional<std::int32_t> HostEngine::lastTLSError(const ByteLink& link) {
    // The error is read from the concrete link types, and a cable link has none. ServiceLink is
    // local to this source, so this lookup has to live beside it.
    if (const auto* network = dynamic_cast<const NetworkLink*>(&link)) return network->lastTLSError();
    if (const auto* service = dynamic_cast<const ServiceLink*>(&link)) return service->lastTLSError();
    return std::nullopt;
}

// ---- The cable -------------------------------------------------------------------------

std::shared_ptr<ByteLink> HostEngine::connectCable() {
    assertOnQueue(*queue);
    if (!options.cableEnabled || !cable) return nullptr;
    // Goes through the devices due at this moment and stops at the first that accepts, so later
    // ones are not contacted.
    for (const USBMux::Device& device : cable->dueCandidates(clock.now())) {
        // Blocks the engine queue for the daemon exchange.
        USBMux::ConnectResult result = USBMux::connect(device.deviceID, ProtocolV1::cablePort);
        // Both outcomes count as a refusal for this device, but only a failure has a message to
        // log.
        if (const auto* failed = std::get_if<USBMux::Failed>(&result)) {
            log.write("câble : " + failed->message);
            cable->noteRefusal(device.deviceID, clock.now());
        } else if (std::holds_alternative<USBMux::Refused>(result)) {
            cable->noteRefusal(device.deviceID, clock.now());
        } else {
            const int descriptor = std::get<USBMux::Connected>(result).descriptor;
            log.write("câble : Connect OK vers le port " + integer(ProtocolV1::cablePort) + " (mux device ID " +
                      integer(device.deviceID) + ")");
            // Calling this changes the engine's idea of the current device, so a caller that does
            // not adopt the link must take the value back, as tryStandbyCable does.
            currentDeviceID = device.deviceID;
            expectedScreenID.reset();
            return std::make_shared<FileDescriptorLink>(descriptor);
        }
    }
    return nullptr;
}

void HostEngine::tryStandbyCable(std::shared_ptr<ByteLink> link) {
    assertOnQueue(*queue);
    // Numbered first: the guarded handlers below are made for this trial.
    const std::int64_t serial = standbyCable.number();
    // The main link stays the Wi-Fi link until the trial's hello.
    std::optional<std::int64_t> deviceID = std::exchange(currentDeviceID, std::nullopt);
    log.write(standbyLine);

    auto trial = PeerConnection::create(std::move(link), ownHello(), timings, queue, clock);

    // The trial calls on the engine queue, so each runs where it is called.
    constexpr Guard ofTrial = Guard::trial;
    constexpr Delivery here = Delivery::here;
    PeerConnection::Events events;
    // Each handler carries the serial, so the trial methods can tell which trial a call belongs
    // to.
    events.onHello = guarded<const Hello&>(
        ofTrial, [serial](HostEngine& e, const Hello& screenHello) { e.onTrialHello(screenHello, serial); }, here);
    events.onMessage = guarded<const WireMessage&>(
        ofTrial,
        [serial](HostEngine& e, const WireMessage& message) {
            e.onTrialMessage(message.rawType, message.payload, serial);
        },
        here);
    events.onLost = guarded<LossReason, const std::string&>(
        ofTrial,
        [serial](HostEngine& e, LossReason reason, const std::string& text) { e.onTrialLost(reason, text, serial); },
        here);
    events.onOversize = guarded<std::uint8_t, std::size_t>(
        ofTrial,
        [serial](HostEngine& e, std::uint8_t type, std::size_t size) { e.onTrialOversize(type, size, serial); }, here);

    // The trial is recorded before it starts, so that an event raised during start already finds
    // it waiting.
    standbyCable.wait(serial, StandbyCable::Trial{trial, deviceID});
    trial->start(std::move(events));
}

// ---- Lost, and the screens that need the cable ------------------------------------------

void HostEngine::enterLost(LossReason reason) {
    assertOnQueue(*queue);
    // Starts the pause that searchTick measures before it searches again.
    lostAt = clock.now();
    if (source) {
        // Stopping goes through the chain, and the copied pointer keeps the source alive until
        // then. The step reports finished only after the release, which is what the chain waits
        // for.
        sourceChain->append([frameSource = source](std::function<void()> finished) {
            frameSource->stopAndRelease([finished] { finished(); });
        });
    }
    transition(SessionState::lost(reason));
}

void HostEngine::noteNeedsCable() {
    assertOnQueue(*queue);
    // Names come from the pairing store itself, not from knownCache; without a store the list is
    // empty.
    std::vector<KnownPeer> peers = options.pairingStore ? options.pairingStore->knownPeers() : std::vector<KnownPeer>{};
    std::vector<KnownPeer> entries;
    std::vector<std::string> ids = wifiSearch.needingCable();
    for (const std::string& id : ids) {
        auto known = std::find_if(peers.begin(), peers.end(), [&](const KnownPeer& p) { return p.id == id; });
        // A screen missing from the store still gets an entry, with its identifier and an empty
        // name, so it is not lost from the monitor's list.
        entries.push_back(known != peers.end() ? *known : KnownPeer{id, "", std::nullopt});
    }
    if (wifiSearch.noteNeedingCable(ids))
        log.write("Wi-Fi : écrans jumelés à rebrancher (notre clé refusée trois fois de suite) : " + joinedOrNone(ids));
    onMain([entries = std::move(entries)](SessionMonitor& m) mutable { m.updateNeedsCable(std::move(entries)); });
}

} // namespace kestrion
