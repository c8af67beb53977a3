#pragma once

#include "platform/capture/DisplayServer.h"
#include "platform/clock/Clock.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace kestrion {

// A display server for tests: a main monitor, virtual monitors that come online
// and go away after delays measured on the given clock, offers and refusals as
// the test scripts them, and streams that paint numbered images.
class FakeDisplayServer final : public DisplayServer, public std::enable_shared_from_this<FakeDisplayServer> {
public:
    static constexpr std::uint32_t mainID = 1;

    explicit FakeDisplayServer(const Clock& clock);

    // Script.
    void setMain(ScreenRect rect);
    void refuseCreation(bool refuse);
    // Refuses the next `count` applyMode calls.
    void refuseModes(int count);
    // A monitor shows in the online list this long after it got its first mode;
    // none: never.
    void setOnlineDelay(std::optional<std::chrono::nanoseconds> delay);
    // A removed monitor leaves the online list this long after; none: never.
    void setOfflineDelay(std::optional<std::chrono::nanoseconds> delay);
    // The monitor is offered only from this read of offeredDisplays on (1: the first).
    void setOfferedFromRead(int read);
    // Offers monitors at this size instead of their own.
    void setOfferedSize(std::optional<std::pair<int, int>> size);
    void failOffers(std::optional<ServerError> error);
    void dropMainFromOffers(bool drop);
    // Next statuses of the streams' grabs; when none is queued a grab is complete.
    void queueGrab(GrabResult result);
    void refuseStreams(std::optional<ServerError> error);

    // Record.
    struct Calls {
        int creations = 0;
        std::vector<std::pair<int, int>> modes;
        std::vector<std::uint32_t> removals;
        int offerReads = 0;
        int onlineReads = 0;
        int grabs = 0;
        std::vector<std::pair<std::uint32_t, std::pair<int, int>>> streams;
        std::vector<std::string> staleNames;
    };
    Calls calls() const;
    // Monitors present now (not removed), main included.
    std::vector<ScreenMonitor> monitors() const;
    void addStaleMonitor(const std::string& name);

    std::vector<std::uint32_t> onlineDisplays() override;
    std::variant<std::vector<ScreenMonitor>, ServerError> offeredDisplays() override;
    std::uint32_t mainDisplay() override;
    std::optional<ScreenRect> bounds(std::uint32_t id) override;
    bool isMirrored(std::uint32_t id) override;
    std::unique_ptr<VirtualMonitor> createVirtualMonitor(const VirtualMonitorDescriptor& descriptor) override;
    int removeStaleMonitors(const std::string& name) override;
    bool configureOrigin(std::uint32_t id, int x, int y) override;
    std::optional<std::pair<int, int>> pointer() override;
    std::unique_ptr<Subscription> watchChanges(std::function<void()> changed) override;
    std::variant<std::unique_ptr<CaptureStream>, ServerError> openStream(std::uint32_t id, int width,
                                                                         int height) override;

private:
    class Monitor;
    class Stream;
    struct Entry {
        ScreenMonitor monitor;
        bool sized = false;
        std::chrono::steady_clock::time_point sizedAt;
        bool removed = false;
        std::chrono::steady_clock::time_point removedAt;
    };
    bool isOnline(const Entry& entry) const;
    bool applyMode(std::uint32_t id, int width, int height);
    void remove(std::uint32_t id);
    GrabResult nextGrab();

    const Clock& clock_;
    mutable std::mutex mutex_;
    ScreenRect main_{0, 0, 1920, 1080};
    std::map<std::uint32_t, Entry> entries_;
    std::uint32_t nextID_ = 100;
    bool refuseCreation_ = false;
    int refuseModes_ = 0;
    std::optional<std::chrono::nanoseconds> onlineDelay_ = std::chrono::nanoseconds(0);
    std::optional<std::chrono::nanoseconds> offlineDelay_ = std::chrono::nanoseconds(0);
    int offeredFromRead_ = 1;
    std::optional<std::pair<int, int>> offeredSize_;
    std::optional<ServerError> offerError_;
    bool dropMain_ = false;
    std::deque<GrabResult> grabs_;
    std::optional<ServerError> streamError_;
    Calls calls_;
};

} // namespace kestrion
