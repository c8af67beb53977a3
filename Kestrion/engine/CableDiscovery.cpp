#include "Kestrion/engine/CableDiscovery.h"

#include "platform/crypto/Crypto.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/text/LogNumber.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <span>

namespace kestrion {

namespace {

std::string number(std::int64_t value) { return std::to_string(value); }

std::string oneDecimal(double value) { return logNumber::fixed(value, 1); }

// Makes two spellings of one identifier compare equal: "00AB-12CD" and "00ab12cd" both become
// "00ab12cd". The unsigned char matters, as std::tolower is undefined for negative values.
std::string normalized(const std::string& udid) {
    std::string out;
    out.reserve(udid.size());
    for (unsigned char c : udid) {
        if (c != '-') out.push_back(static_cast<char>(std::tolower(c)));
    }
    return out;
}

} // namespace

// Shared by the discovery and its listen thread: the stop, and the wake-up that
// ends the pause between two sessions. The pause is a timer on the engine queue,
// so it runs on the engine's timeline.
struct CableDiscovery::ListenControl {
    USBMux::ListenStop stop;
    std::mutex mutex;
    std::condition_variable wake;
    // Remembers a wake-up that comes before the thread begins to wait, which a bare notification
    // would lose.
    bool woken = false;
    bool stopping = false;

    // Two waits have to end: the listen stop reaches a running session, the flag reaches the pause
    // between sessions. The flag is never cleared, so a stop is final.
    void requestStop() {
        stop.stop();
        std::lock_guard lock(mutex);
        stopping = true;
        wake.notify_all();
    }
    void wakeUp() {
        std::lock_guard lock(mutex);
        woken = true;
        wake.notify_all();
    }
    // False when the loop is to end.
    bool waitForWake() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return woken || stopping; });
        // Used up here, so the next pause waits for its own timer.
        woken = false;
        return !stopping;
    }
};

CableDiscovery::CableDiscovery(std::shared_ptr<DispatchQueue> queue, std::optional<std::string> onlyUDID,
                               const Clock& clock, LineLog& log, UserDefaults& defaults)
    : queue_(std::move(queue)), onlyUDID_(std::move(onlyUDID)), clock_(clock), log_(log), defaults_(defaults),
      control_(std::make_shared<ListenControl>()) {
    if (auto stored = defaults_.strings(knownKey)) known_.insert(stored->begin(), stored->end());
}

CableDiscovery::~CableDiscovery() {
    control_->requestStop();
    if (thread_.joinable()) {
        // The last reference can be released on the listen thread itself, which cannot join
        // itself. Once detached, the loop still has its own shared control and queue, and the stop
        // requested above ends it.
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
}

void CableDiscovery::start() {
    // watching_ is never reset, so a start after a stop does nothing.
    if (watching_) return;
    watching_ = true;
    thread_ = std::thread(listenLoop, weak_from_this(), control_, queue_);
}

void CableDiscovery::stop() { control_->requestStop(); }

void CableDiscovery::listenLoop(std::weak_ptr<CableDiscovery> weak, std::shared_ptr<ListenControl> control,
                                std::shared_ptr<DispatchQueue> queue) {
    setCurrentThreadName(threadName);
    for (;;) {
        if (control->stop.stopped() || weak.expired()) return;
        // Blocks for the whole session. The callbacks run outside the engine queue, so they touch
        // no field and only pass copies of their arguments on.
        USBMux::listen(
            [&](std::int64_t id, const std::string& serial) {
                queue->async([weak, id, serial] {
                    if (auto self = weak.lock()) self->deviceAttached(id, serial);
                });
            },
            [&](std::int64_t id) {
                queue->async([weak, id] {
                    if (auto self = weak.lock()) self->deviceDetached(id);
                });
            },
            [&](std::int64_t id) {
                queue->async([weak, id] {
                    if (auto self = weak.lock()) self->deviceTrusted(id);
                });
            },
            &control->stop);
        if (control->stop.stopped()) return;
        // Queued behind every event of the session, so the reset runs after them.
        queue->async([weak, control] {
            auto self = weak.lock();
            if (!self) return;
            self->resetAfterListenLoss();
            // The timer holds the control alone, so a pending pause does not keep the discovery
            // alive. If the discovery is already gone and no timer is set, the stop from its
            // destructor ends the wait.
            self->queue_->after(listenRetry, [control] { control->wakeUp(); });
        });
        if (!control->waitForWake()) return;
    }
}

// Gives 16 characters, high half of each byte first: 0x3F becomes "3f". The known list stores this
// instead of the serial.
std::string CableDiscovery::shortHash(const std::string& serial) {
    auto digest = Crypto::sha256(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(serial.data()), serial.size()));
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0F]);
    }
    return out;
}

void CableDiscovery::deviceAttached(std::int64_t deviceID, const std::string& serial) {
    assertOnQueue(*queue_);
    if (onlyUDID_ && normalized(*onlyUDID_) != normalized(serial)) {
        ++ignored_;
        log_.write("câble : appareil branché ignoré (mux device ID " + number(deviceID) +
                   "), hors de l'appareil d'essai ; " + number(ignored_) + " ignoré(s), aucun n'est sollicité");
        return;
    }
    USBMux::Device device{deviceID, serial};
    if (USBMux::isTrusted(serial)) {
        untrusted_.erase(deviceID);
        candidates_.insert_or_assign(deviceID, Candidate{device, clock_.now(), 0, 0, std::nullopt});
        log_.write("câble : appareil branché (mux device ID " + number(deviceID) + "), tentative immédiate");
    } else {
        untrusted_.insert_or_assign(deviceID, device);
        log_.write("câble : appareil branché (mux device ID " + number(deviceID) +
                   ") qui ne se fie pas à ce Mac, non sollicité");
    }
}

void CableDiscovery::deviceDetached(std::int64_t deviceID) {
    assertOnQueue(*queue_);
    untrusted_.erase(deviceID);
    if (candidates_.erase(deviceID)) log_.write("câble : appareil débranché (mux device ID " + number(deviceID) + ")");
}

void CableDiscovery::deviceTrusted(std::int64_t deviceID) {
    assertOnQueue(*queue_);
    auto it = untrusted_.find(deviceID);
    if (it == untrusted_.end()) return;
    log_.write("câble : l'appareil " + number(deviceID) + " se fie maintenant à ce Mac");
    const USBMux::Device device = it->second;
    deviceAttached(device.deviceID, device.serialNumber);
}

void CableDiscovery::resetAfterListenLoss() {
    assertOnQueue(*queue_);
    candidates_.clear();
    untrusted_.clear();
}

std::vector<USBMux::Device> CableDiscovery::dueCandidates(Date now) const {
    assertOnQueue(*queue_);
    std::vector<USBMux::Device> due;
    const Date limit = now + std::chrono::duration_cast<Date::duration>(dueWindow);
    for (const auto& [id, candidate] : candidates_) {
        if (candidate.nextAttempt <= limit) due.push_back(candidate.device);
    }
    return due;
}

void CableDiscovery::noteRefusal(std::int64_t deviceID, Date now) {
    assertOnQueue(*queue_);
    auto it = candidates_.find(deviceID);
    if (it == candidates_.end()) return;
    Candidate& c = it->second;
    const std::string interval = c.lastAttempt ? oneDecimal(std::chrono::duration<double>(now - *c.lastAttempt).count())
                                               : "—";
    c.refusals += 1;
    const bool isKnown = known_.count(shortHash(c.device.serialNumber)) > 0;
    const std::span<const double> table = isKnown ? std::span<const double>(knownDelays)
                                                  : std::span<const double>(unknownDelays);
    const auto index = static_cast<std::size_t>(std::min<std::int64_t>(c.refusals, std::ssize(table))) - 1;
    c.delay = table[index];
    c.lastAttempt = now;
    c.nextAttempt = now + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(c.delay));
    log_.write("câble : refus n° " + number(c.refusals) + " de l'appareil " + number(deviceID) + " (" + interval +
               " s après la tentative précédente), prochaine tentative dans " +
               number(static_cast<std::int64_t>(c.delay)) + " s (appareil " + (isKnown ? "connu" : "inconnu") + ")");
}

void CableDiscovery::markKnown(std::int64_t deviceID) {
    assertOnQueue(*queue_);
    auto it = candidates_.find(deviceID);
    if (it == candidates_.end()) return;
    if (!known_.insert(shortHash(it->second.device.serialNumber)).second) return;
    defaults_.set(knownKey, std::vector<std::string>(known_.begin(), known_.end()));
    log_.write("câble : l'appareil " + number(deviceID) + " est maintenant connu de ce Mac (délais de 3 s au plus)");
}

void CableDiscovery::clearBackoff(std::int64_t deviceID, Date now) {
    assertOnQueue(*queue_);
    auto it = candidates_.find(deviceID);
    if (it == candidates_.end()) return;
    it->second.refusals = 0;
    it->second.delay = 0;
    it->second.nextAttempt = now;
    it->second.lastAttempt.reset();
}

void CableDiscovery::clearAllBackoffs(Date now) {
    assertOnQueue(*queue_);
    for (auto& [id, c] : candidates_) {
        c.refusals = 0;
        c.delay = 0;
        c.nextAttempt = now;
        c.lastAttempt.reset();
    }
}

} // namespace kestrion
