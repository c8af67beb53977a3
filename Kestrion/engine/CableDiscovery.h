#pragma once

#include "Kestrion/engine/USBMux.h"
#include "Kestrion/pipeline/LineLog.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrion {

// The devices on the USB cable the engine may try to reach. A thread of its own
// runs one listen session of the multiplexer daemon after another; events hop
// onto the engine queue, where every field is read and written. Refused
// connects push the next attempt back, briefly for devices that once completed
// a handshake here ("known"), longer for the others.
class CableDiscovery final : public std::enable_shared_from_this<CableDiscovery> {
public:
    using Date = std::chrono::system_clock::time_point;

    struct Candidate {
        USBMux::Device device;
        Date nextAttempt;
        double delay = 0;          // seconds chosen at the last refusal
        std::int64_t refusals = 0; // since the attach or the last reset
        std::optional<Date> lastAttempt;
    };

    static constexpr const char* knownKey = "cable.known";
    static constexpr const char* threadName = "kestrion.usbmux.listen";
    static constexpr std::chrono::seconds listenRetry{2};
    static constexpr std::chrono::milliseconds dueWindow{500};
    static constexpr double knownDelays[] = {1, 2, 3};
    static constexpr double unknownDelays[] = {1, 2, 4, 8, 15, 30};

    // Loads "cable.known" from the defaults; starts nothing.
    CableDiscovery(std::shared_ptr<DispatchQueue> queue, std::optional<std::string> onlyUDID, const Clock& clock,
                   LineLog& log, UserDefaults& defaults = standardDefaults());
    // Ends the listen thread (its blocking read is ended by a socket shutdown)
    // and waits for it.
    ~CableDiscovery();
    CableDiscovery(const CableDiscovery&) = delete;
    CableDiscovery& operator=(const CableDiscovery&) = delete;

    // Starts the listen thread, once. The discovery must be owned by a shared_ptr.
    void start();
    // Ends the listen loop; no session starts after it. Any thread.
    void stop();

    // On the engine queue from here on.
    std::vector<USBMux::Device> dueCandidates(Date now) const;
    void noteRefusal(std::int64_t deviceID, Date now);
    void markKnown(std::int64_t deviceID);
    void clearBackoff(std::int64_t deviceID, Date now);
    void clearAllBackoffs(Date now);

    const std::map<std::int64_t, Candidate>& candidates() const { return candidates_; }
    const std::map<std::int64_t, USBMux::Device>& untrusted() const { return untrusted_; }
    const std::set<std::string>& known() const { return known_; }
    std::int64_t ignored() const { return ignored_; }

    // The first 8 bytes of the SHA-256 digest of the serial, in lowercase hex.
    static std::string shortHash(const std::string& serial);

    // Steps of the listen loop and the daemon's events, on the engine queue.
    void deviceAttached(std::int64_t deviceID, const std::string& serial);
    void deviceDetached(std::int64_t deviceID);
    void deviceTrusted(std::int64_t deviceID);
    void resetAfterListenLoss();

private:
    struct ListenControl;
    static void listenLoop(std::weak_ptr<CableDiscovery> weak, std::shared_ptr<ListenControl> control,
                           std::shared_ptr<DispatchQueue> queue);

    std::set<std::string> known_;
    std::shared_ptr<DispatchQueue> queue_;
    std::optional<std::string> onlyUDID_;
    const Clock& clock_;
    LineLog& log_;
    UserDefaults& defaults_;
    std::map<std::int64_t, Candidate> candidates_;
    std::int64_t ignored_ = 0;
    std::map<std::int64_t, USBMux::Device> untrusted_;
    bool watching_ = false;
    std::shared_ptr<ListenControl> control_;
    std::thread thread_;
};

} // namespace kestrion
