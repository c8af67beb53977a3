/*
 * Runs the core of the engine: construction and teardown, the start, the owner's requests, state
 * changes, link reset and the periodic ticks with their figures. Requests such as choose or forget
 * become tasks on one serial queue that hold the engine weakly, and the operations behind them use
 * that queue in place of locks. The start stores options and source first, then leaves the work to
 * three repeating timers. News for the interface goes the other way, as closures posted to the
 * main executor. Raising the generation number on a link reset cuts off callbacks stamped with the
 * older one.
 */
#include "Kestrion/engine/HostEngine.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/power/NullDisplayPower.h"
#include "platform/text/LogNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

namespace kestrion {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds secondTickInterval{1};
constexpr std::chrono::milliseconds tenthTickInterval{100};
// Time left after the quit handling for queued stops to get their bye out, since stopping a
// connection does not wait for it.
constexpr std::chrono::milliseconds quitWait{200};

const char* boolText(bool value) { return value ? "true" : "false"; }

std::string fixed(double value, int decimals) { return logNumber::fixed(value, decimals); }
std::string integer(std::int64_t value) { return logNumber::integer(value); }

// Divides in floating point, so the part below a millisecond survives: 1500 µs becomes 1.5.
template <typename T> std::vector<double> millis(const std::vector<T>& micros) {
    std::vector<double> out;
    out.reserve(micros.size());
    for (T value : micros) out.push_back(static_cast<double>(value) / 1000.0);
    return out;
}

// A missing value prints as "?", which keeps a second without samples apart from a true 0.0 in the
// log.
std::string millisText(const std::optional<double>& value) { return value ? fixed(*value, 1) : "?"; }

// The injector runs on the engine queue unless the environment names its own.
InputInjector::Environment onQueue(InputInjector::Environment injector, const std::shared_ptr<DispatchQueue>& queue) {
    if (!injector.queue) injector.queue = queue;
    return injector;
}

} // namespace

// Shared ownership is required: queued(), guarded() and the timers take weak_from_this(), which
// yields an empty pointer for an engine no shared_ptr owns, and their work would then be dropped.
std::shared_ptr<HostEngine> HostEngine::create(std::shared_ptr<SessionMonitor> monitor, Environment environment) {
    return std::make_shared<HostEngine>(Key{}, std::move(monitor), std::move(environment));
}

// Members are initialised in the order the header declares them, and the later ones read the
// moved-in environment member, not the emptied parameter, so environment must stay declared first.
// The log pointer is dereferenced unchecked and must be set. Clock and log are kept as references,
// so both must outlive the engine.
HostEngine::HostEngine(Key, std::shared_ptr<SessionMonitor> monitor_, Environment environment_)
    : environment(std::move(environment_)), clock(environment.clock ? *environment.clock : systemClock()),
      monitor(std::move(monitor_)),
      queue(environment.queue ? environment.queue : std::shared_ptr<DispatchQueue>(SerialQueue::create(queueLabel))),
      timings(), log(*environment.log), machine(clock.now()), searchingSince(clock.now()),
      displayAwake(environment.displayAwake
                       ? environment.displayAwake
                       : std::make_shared<DisplayAwakeAssertion>(std::make_shared<NullDisplayPower>(),
                                                                 systemQueueFactory().makeQueue("kestrion.awake"),
                                                                 systemClock(), environment.log)),
      video(log), input(onQueue(environment.injector, queue), log) {
    QueueFactory& queues = environment.queues ? *environment.queues : systemQueueFactory();
    // The source chain gets a queue of its own, separate from the engine queue.
    sourceChain = SourceChain::create(queues.makeQueue("kestrion.source.chain"));
}

// Weak references have already expired here, so nothing below may depend on weak_from_this().
// stopConnection asserts the engine queue, so an engine that still has a link or a trial must be
// released there.
HostEngine::~HostEngine() {
    // Nothing registered by the start may call back once the engine is gone.
    reconfigurationWatch.reset();
    searchTimer.reset();
    secondTimer.reset();
    resendTimer.reset();
    if (cable) cable->stop();
    if (finder) finder->stop();
    // A trial cable connection is held apart from the main one and needs its own stop.
    if (std::optional<StandbyCable::Trial> trial = standbyCable.take())
        stopConnection(trial->connection, ByeReason::stopped);
    if (connection) stopConnection(connection, ByeReason::stopped);
}

// ---- Owner's operations ---------------------------------------------------------

void HostEngine::start(Options startOptions, std::shared_ptr<FrameSource> frameSource) {
    assertOnQueue(*queue);
    // A start in any other state is ignored before the options or the source are replaced.
    if (!machine.state.is(SessionState::Case::stopped)) return;
    options = std::move(startOptions);
    source = std::move(frameSource);

    // Needs the options stored above: they decide whether Wi-Fi is allowed and which store holds
    // the keys.
    refreshKnownPeers();

    input.configure({options.keyboardEnabled, options.inputRequestAfterFirstFrame});
    // Needs the source stored above, because the display ID comes from it; without a source or a
    // display the ID is simply absent.
    if (options.inputFollowsPermission) input.grant(hostStatus.input == PermissionState::granted, currentDisplayID());
    log.write("entrée : au démarrage, toucher " + std::string(rawValue(hostStatus.input)) + ", mode " +
              inputModeText(input.granted()));

    startedAt = clock.monotonicMicros();
    registerDisplayReconfiguration();

    log.write("moteur : démarrage, source « " + (source ? source->name() : std::string()) + " », câble " +
              boolText(options.cableEnabled) + ", appareil " + options.onlyDeviceUDID.value_or("tous") +
              ", Wi-Fi direct " + (options.wifiDirect ? endpointText(*options.wifiDirect) : std::string("non")) +
              ", Bonjour " + boolText(options.wifiBonjour));

    if (options.cableEnabled) {
        if (environment.makeCableDiscovery) cable = environment.makeCableDiscovery(queue, options.onlyDeviceUDID);
        else cable = std::make_shared<CableDiscovery>(queue, options.onlyDeviceUDID, clock, log);
        // A supplied factory may return null, and the engine then runs without cable discovery.
        if (cable) cable->start();
    }

    transition(SessionState::searching());

    // The engine owns these timers, so a strong capture would form a cycle and the destructor
    // would never run.
    std::weak_ptr<HostEngine> weak = weak_from_this();
    // The zero first delay makes the search begin at once; the retry interval applies only between
    // later ticks.
    searchTimer = queue->repeating(0ns, SessionTimings::duration(timings.retryInterval), [weak] {
        if (auto self = weak.lock()) self->searchTick();
    });
    secondTimer = queue->repeating(secondTickInterval, secondTickInterval, [weak] {
        if (auto self = weak.lock()) self->secondTick();
    });
    resendTimer = queue->repeating(tenthTickInterval, tenthTickInterval, [weak] {
        if (auto self = weak.lock()) self->tenthTick();
    });
}

bool HostEngine::isRunning() const { return !machine.state.is(SessionState::Case::stopped); }

void HostEngine::stopForQuit() {
    // Holds the engine for the whole call, even if the owner drops its last reference meanwhile.
    std::shared_ptr<HostEngine> self = shared_from_this();
    // Called on the engine queue itself, a synchronous hop would deadlock: run in place.
    if (!queue->sync([self] { self->quitNow(); })) quitNow();
    if (environment.sleep) environment.sleep(quitWait);
    else std::this_thread::sleep_for(quitWait);
}

// Unlike queued(), adds no hold on the engine: a task that uses the engine must bring its own.
void HostEngine::enqueue(Task task) { queue->async(std::move(task)); }

// The weak hold is turned into a strong one only when the task runs, so waiting work does not
// prolong the engine's life, and the reference passed to the work stays valid until it returns. If
// the engine is gone, the work is dropped silently.
void HostEngine::queued(std::function<void(HostEngine&)> work) {
    std::weak_ptr<HostEngine> weak = weak_from_this();
    enqueue([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void HostEngine::choose(std::optional<DisplayModeRequest> mode, std::optional<DisplaySize> size) {
    queued([mode, size](HostEngine& e) { e.chooseNow(mode, size); });
}

void HostEngine::setWantedSide(DisplaySide side) {
    queued([side](HostEngine& e) { e.placement.want(side); });
}

// The ID is captured by value because the caller's string may be gone when the task runs.
void HostEngine::openWifiByCable(const std::string& screenID) {
    queued([screenID](HostEngine& e) { e.offerWifiKey(screenID); });
}

void HostEngine::acknowledgeWifiSetupEnd() {
    queued([](HostEngine& e) { e.acknowledgeWifiSetupEndNow(); });
}

void HostEngine::forget(const std::string& screenID) {
    queued([screenID](HostEngine& e) { e.forgetScreen(screenID); });
}

void HostEngine::searchNow() {
    queued([](HostEngine& e) { e.searchNowOnQueue(); });
}

void HostEngine::stopDisplayFromMac() {
    queued([](HostEngine& e) { e.stopDisplayFromMacNow(); });
}

void HostEngine::update(const HostStatus& status) {
    queued([status](HostEngine& e) { e.updateNow(status); });
}

// ---- Core operations, on the engine queue -----------------------------------------

std::string HostEngine::inputModeText(bool granted) {
    return granted ? "actif (les événements seraient postés)" : "inactif";
}

// The posted task holds the monitor, not the engine, so it may run after the engine is gone. The
// closures passed in should therefore carry copied values and no reference to engine state.
// Without an executor or a monitor the update is dropped.
void HostEngine::onMain(std::function<void(SessionMonitor&)> write) {
    assertOnQueue(*queue);
    if (!environment.main || !monitor) return;
    environment.main->post([target = monitor, write = std::move(write)] { write(*target); });
}

void HostEngine::stopConnection(std::shared_ptr<PeerConnection> stopped, ByeReason reason) {
    assertOnQueue(*queue);
    if (!stopped) return;
    // The queued stop holds the connection until its bye is on the wire.
    stopped->stop(reason);
}

bool HostEngine::stillCurrent(Guard guard, const Stamp& made) const {
    assertOnQueue(*queue);
    switch (guard) {
    // A callback made at generation 3 is refused once resetLinkState has raised the number to 4.
    case Guard::generation: return generation == made.generation;
    case Guard::displayToken: return displaySession.token() == made.displayToken;
    case Guard::both: return generation == made.generation && displaySession.token() == made.displayToken;
    case Guard::trial: return standbyCable.owner(made.trial, generation) != StandbyCable::Owner::nobody;
    // Zero means no wait was armed when the callback was made, so it is refused even if the
    // offer's current number is zero too.
    case Guard::keyOffer: return made.keyWait != 0 && keyOffer.waitArmed() == made.keyWait;
    }
    return false;
}

// Callers get no result: a refused change leaves the machine and the monitor as they were and
// shows only in the log. Asking for the current state does nothing, not even a log line.
void HostEngine::transition(const SessionState& to) {
    assertOnQueue(*queue);
    // A copy, because apply() changes the machine's state before the old label is logged.
    const SessionState from = machine.state;
    if (to == from) return;
    if (!SessionState::allows(to, from)) {
        log.write("état : transition refusée " + from.label() + " → " + to.label());
        return;
    }
    machine.apply(to, clock.now());
    log.write("état : " + from.label() + " → " + to.label());
    onMain([to](SessionMonitor& m) { m.updateState(to); });
}

void HostEngine::refreshKnownPeers() {
    assertOnQueue(*queue);
    if (!options.wifiAllowed()) return;
    knownCache = options.pairingStore ? options.pairingStore->knownPeers() : std::vector<KnownPeer>{};
    // Browsing waits for a first stored key, so a later call can start it once a screen is paired.
    // The finder check keeps repeated calls from starting a second one.
    if (options.wifiBonjour && !finder && !knownCache.empty()) {
        log.write("Bonjour : une clé du Wi-Fi est gardée, la recherche des écrans commence");
        std::unique_ptr<BonjourBrowser> browser = environment.makeBonjourBrowser ? environment.makeBonjourBrowser()
                                                                                 : makeBonjourBrowser();
        finder = BonjourFinder::create(std::move(browser),
                                       environment.queues ? *environment.queues : systemQueueFactory(), log);
        finder->start();
    }
    // Sent even when the list is empty, so that forgotten screens also disappear from the
    // interface.
    onMain([peers = knownCache](SessionMonitor& m) { m.updateKnownPeers(peers); });
}

std::optional<std::uint32_t> HostEngine::currentDisplayID() const {
    assertOnQueue(*queue);
    return source ? source->displayID() : std::nullopt;
}

void HostEngine::resetLinkState() {
    assertOnQueue(*queue);
    if (displayAwake && displayAwake->isHeld()) displayAwake->release();
    // Raised before the old connection is stopped, so events it still delivers, even during the
    // stop, fail the generation check and cannot touch the next link.
    ++generation;
    // The member is cleared before the stop, so code reached from there finds no current
    // connection.
    if (connection) stopConnection(std::exchange(connection, nullptr), ByeReason::stopped);
    onMain([](SessionMonitor& m) { m.updateDisplayFailure(std::nullopt); });
    displaySession.linkLost();
    onMain([](SessionMonitor& m) { m.updateDisplayRequested(false); });
    dropVideoPipeline();
    if (source) {
        // The virtual display stays, so a screen back in time continues on it.
        sourceChain->append([frameSource = source](std::function<void()> finished) {
            // An error from the stop is ignored and finished still runs, so the chain can go on to
            // its next entry.
            frameSource->stop([finished](std::optional<SourceError>) { finished(); });
        });
    }
    onMain([](SessionMonitor& m) { m.updatePeer(std::nullopt); });
}

void HostEngine::acknowledgeWifiSetupEndNow() {
    assertOnQueue(*queue);
    if (keyOffer.ended()) publishWifiSetup(WifiSetup::idle());
}

void HostEngine::searchNowOnQueue() {
    assertOnQueue(*queue);
    // Backoffs and rests are lifted before the tick, in the same task, so that this search is not
    // held back by them.
    if (cable) cable->clearAllBackoffs(clock.now());
    wifiSearch.endRests();
    searchTick();
}

void HostEngine::tenthTick() {
    assertOnQueue(*queue);
    resendLastFrame();
    watchPointer();
}

// ---- One-second tick --------------------------------------------------------------

void HostEngine::secondTick() {
    assertOnQueue(*queue);
    if (machine.state.is(SessionState::Case::searching) && !options.displayOnRequest) {
        // With the cable enabled its limit applies, even if Wi-Fi is searched too.
        double limit = options.cableEnabled ? timings.cableFailureAfter : timings.wifiFailureAfter;
        if (clock.now() - searchingSince > SessionTimings::duration(limit)) enterLost(LossReason::timeout);
    }

    checkInputPermission();
    input.tick(currentDisplayID(), clock.now());

    // Taken before the session checks, so counts gathered outside a session are discarded and do
    // not swell the first figures of the next one.
    SecondOfSession taken = std::exchange(second, SecondOfSession{});
    // Read afresh, because the timeout above may have changed the state in this same tick.
    std::optional<LinkKind> kind = machine.state.linkKind();
    if (!machine.state.is(SessionState::Case::inSession) || !kind || !connection) return;
    std::optional<ClockOffsetEstimator::Sample> estimate = connection->clockEstimate();
    SessionFigures published = figures(taken, estimate);
    onMain([published](SessionMonitor& m) { m.updateFigures(published); });
    log.write(measureLine(*kind, taken, estimate));
}

void HostEngine::checkInputPermission() {
    assertOnQueue(*queue);
    input.checkPermission(environment.permissions.get(), video.firstFrameReported(), currentDisplayID());
}

// Takes a copy, so sorting leaves the caller's order alone. It picks an existing sample without
// interpolating: for 1, 2, 3, 4 and q = 0.5 the index is 2 and the result 3, the upper median. The
// cap at n - 1 covers q = 1; q must not be negative.
std::optional<double> HostEngine::percentile(std::vector<double> values, double q) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    auto index = static_cast<std::size_t>(std::floor(q * static_cast<double>(n)));
    return values[std::min(n - 1, index)];
}

SessionFigures HostEngine::figures(const SecondOfSession& s,
                                   const std::optional<ClockOffsetEstimator::Sample>& estimate) {
    SessionFigures f;
    // The count serves directly as a rate because the tick empties the counters every second.
    f.framesPerSecond = static_cast<double>(s.framesSent);
    // Decimal megabits: 2,500,000 bytes in the second give 20.0.
    f.megabitsPerSecond = static_cast<double>(s.bytesSent) * 8.0 / 1'000'000.0;
    f.lastFrameNumber = 0;
    // Without a clock estimate this is 0.0, whereas the log line writes -1 for the same case.
    f.roundTripMillis = estimate ? static_cast<double>(estimate->rttMicros) / 1000.0 : 0.0;
    f.delayMillis = percentile(millis(s.delayMicros), 0.5).value_or(0.0);
    return f;
}

std::string HostEngine::measureLine(LinkKind kind, const SecondOfSession& s,
                                    const std::optional<ClockOffsetEstimator::Sample>& estimate) {
    std::vector<double> delays = millis(s.delayMicros);
    std::optional<double> delayMax;
    // The check is needed because max_element returns the end iterator for an empty range, which
    // must not be dereferenced.
    if (!delays.empty()) delayMax = *std::max_element(delays.begin(), delays.end());
    std::string line = "mesure ";
    line += kind == LinkKind::wifi ? "wifi" : "cable";
    // Delays of 10, 20, 30 and 40 ms print a median of 30.0, then 40.0 for both p95 (index 3) and
    // the maximum. Without a clock estimate the round trip reads -1 and the offset 0, so only the
    // round trip tells a missing estimate from a measured one.
    line += " : " + integer(s.framesSent) + " images/s envoyées (" + integer(s.keyFrames) + " clé, " +
            integer(s.framesSkipped) + " sautées), " + fixed(static_cast<double>(s.bytesSent) * 8.0 / 1'000'000.0, 2) +
            " Mbit/s, encodage médian " + millisText(percentile(millis(s.encodeMicros), 0.5)) + " ms, " +
            integer(s.framesReported) + " rapports, transit médian " +
            millisText(percentile(millis(s.transitMicros), 0.5)) + " ms, retard jusqu'à la couche vidéo médian " +
            millisText(percentile(delays, 0.5)) + " p95 " + millisText(percentile(delays, 0.95)) + " max " +
            millisText(delayMax) + " ms, aller-retour " + integer(estimate ? estimate->rttMicros : -1) +
            " µs, décalage d'horloge " + integer(estimate ? estimate->offsetMicros : 0) + " µs";
    return line;
}

} // namespace kestrion
