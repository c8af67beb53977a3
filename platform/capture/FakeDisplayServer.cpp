#include "platform/capture/FakeDisplayServer.h"

#include <algorithm>
#include <cstring>

namespace kestrion {

class FakeDisplayServer::Monitor final : public VirtualMonitor {
public:
    Monitor(std::shared_ptr<FakeDisplayServer> server, std::uint32_t id) : server_(std::move(server)), id_(id) {}
    // Dropping the handle is what takes the monitor off the server; server_ keeps the server alive
    // until then.
    ~Monitor() override { server_->remove(id_); }
    std::uint32_t id() const override { return id_; }
    bool applyMode(int width, int height) override { return server_->applyMode(id_, width, height); }

private:
    std::shared_ptr<FakeDisplayServer> server_;
    std::uint32_t id_;
};

class FakeDisplayServer::Stream final : public CaptureStream {
public:
    Stream(std::shared_ptr<FakeDisplayServer> server, int width, int height)
        : server_(std::move(server)), width_(width), height_(height) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    // The queue of results belongs to the server and is shared by its streams, while painted_
    // counts per stream. An idle or stopped result leaves the buffer untouched.
    GrabResult grab(std::uint8_t* out, std::size_t stride) override {
        GrabResult result = server_->nextGrab();
        if (result.status == GrabStatus::complete) {
            // Counted before painting, so the first image is filled with 1. Only the low byte is
            // used: image 256 is filled with 0 and image 257 with 1 again.
            ++painted_;
            // Each complete image is filled with the count of images painted, so a
            // test can tell them apart.
            for (int row = 0; row < height_; ++row)
                std::memset(out + std::size_t(row) * stride, painted_ & 0xff, std::size_t(width_) * 4);
        }
        return result;
    }

private:
    std::shared_ptr<FakeDisplayServer> server_;
    int width_;
    int height_;
    int painted_ = 0;
};

FakeDisplayServer::FakeDisplayServer(const Clock& clock) : clock_(clock) {}

void FakeDisplayServer::setMain(ScreenRect rect) {
    std::lock_guard lock(mutex_);
    main_ = rect;
}
void FakeDisplayServer::refuseCreation(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseCreation_ = refuse;
}
void FakeDisplayServer::refuseModes(int count) {
    std::lock_guard lock(mutex_);
    refuseModes_ = count;
}
void FakeDisplayServer::setOnlineDelay(std::optional<std::chrono::nanoseconds> delay) {
    std::lock_guard lock(mutex_);
    onlineDelay_ = delay;
}
void FakeDisplayServer::setOfflineDelay(std::optional<std::chrono::nanoseconds> delay) {
    std::lock_guard lock(mutex_);
    offlineDelay_ = delay;
}
void FakeDisplayServer::setOfferedFromRead(int read) {
    std::lock_guard lock(mutex_);
    offeredFromRead_ = read;
}
void FakeDisplayServer::setOfferedSize(std::optional<std::pair<int, int>> size) {
    std::lock_guard lock(mutex_);
    offeredSize_ = size;
}
void FakeDisplayServer::failOffers(std::optional<ServerError> error) {
    std::lock_guard lock(mutex_);
    offerError_ = error;
}
void FakeDisplayServer::dropMainFromOffers(bool drop) {
    std::lock_guard lock(mutex_);
    dropMain_ = drop;
}
void FakeDisplayServer::queueGrab(GrabResult result) {
    std::lock_guard lock(mutex_);
    grabs_.push_back(result);
}
void FakeDisplayServer::refuseStreams(std::optional<ServerError> error) {
    std::lock_guard lock(mutex_);
    streamError_ = error;
}

FakeDisplayServer::Calls FakeDisplayServer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Ignores both delays, unlike onlineDisplays: a monitor is listed from its first mode and
// disappears as soon as it is removed.
std::vector<ScreenMonitor> FakeDisplayServer::monitors() const {
    std::lock_guard lock(mutex_);
    std::vector<ScreenMonitor> all{ScreenMonitor{mainID, "MAIN", main_, true}};
    for (const auto& [id, entry] : entries_)
        if (!entry.removed && entry.sized) all.push_back(entry.monitor);
    return all;
}

// The name is stored as given, without an id added, so it needs the "name-" prefix itself for
// removeStaleMonitors to find it. The entry counts as sized at once and comes online after the
// usual delay.
void FakeDisplayServer::addStaleMonitor(const std::string& name) {
    std::lock_guard lock(mutex_);
    Entry entry;
    entry.monitor = ScreenMonitor{nextID_++, name, ScreenRect{main_.width, 0, 800, 600}, false};
    entry.sized = true;
    entry.sizedAt = clock_.steadyNow();
    entries_[entry.monitor.id] = entry;
}

// The caller must hold the mutex. With an online delay of 2 s and an offline delay of 1 s, a
// monitor sized at 10 s and removed at 20 s is online from 12 s until just before 21 s.
bool FakeDisplayServer::isOnline(const Entry& entry) const {
    const auto now = clock_.steadyNow();
    if (entry.removed && offlineDelay_ && now - entry.removedAt >= *offlineDelay_) return false;
    return entry.sized && onlineDelay_ && now - entry.sizedAt >= *onlineDelay_;
}

std::vector<std::uint32_t> FakeDisplayServer::onlineDisplays() {
    std::lock_guard lock(mutex_);
    ++calls_.onlineReads;
    std::vector<std::uint32_t> ids{mainID};
    for (const auto& [id, entry] : entries_)
        if (isOnline(entry)) ids.push_back(id);
    return ids;
}

std::variant<std::vector<ScreenMonitor>, ServerError> FakeDisplayServer::offeredDisplays() {
    std::lock_guard lock(mutex_);
    // Counted before the scripted error is looked at, so failed reads advance the count too. With
    // offeredFromRead_ at 3, reads 1 and 2 offer at most the main monitor.
    const int read = ++calls_.offerReads;
    if (offerError_) return *offerError_;
    std::vector<ScreenMonitor> offered;
    if (!dropMain_) offered.push_back(ScreenMonitor{mainID, "MAIN", main_, true});
    if (read < offeredFromRead_) return offered;
    for (const auto& [id, entry] : entries_) {
        // A removed monitor is no longer offered, even while the offline delay still keeps it in
        // the online list.
        if (!isOnline(entry) || entry.removed) continue;
        // Works on a copy, so the scripted size shows in the offer while bounds() still reports
        // the monitor's own.
        ScreenMonitor m = entry.monitor;
        if (offeredSize_) {
            m.rect.width = offeredSize_->first;
            m.rect.height = offeredSize_->second;
        }
        offered.push_back(m);
    }
    return offered;
}

std::uint32_t FakeDisplayServer::mainDisplay() { return mainID; }

std::optional<ScreenRect> FakeDisplayServer::bounds(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    if (id == mainID) return main_;
    auto it = entries_.find(id);
    // Needs a first mode but does not wait for the online delay, so bounds can be known before the
    // monitor is listed.
    if (it == entries_.end() || it->second.removed || !it->second.sized) return std::nullopt;
    return it->second.monitor.rect;
}

bool FakeDisplayServer::isMirrored(std::uint32_t) { return false; }

std::unique_ptr<VirtualMonitor> FakeDisplayServer::createVirtualMonitor(const VirtualMonitorDescriptor& descriptor) {
    std::uint32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        // Refused attempts are counted as well.
        ++calls_.creations;
        if (refuseCreation_) return nullptr;
        id = nextID_++;
        Entry entry;
        // With the name "A" the first monitor becomes "A-100", the form removeStaleMonitors
        // matches.
        entry.monitor = ScreenMonitor{id, descriptor.name + "-" + std::to_string(id), {}, false};
        entries_[id] = entry;
    }
    // shared_from_this needs the server to be owned by a shared_ptr already; otherwise it throws.
    return std::make_unique<Monitor>(shared_from_this(), id);
}

bool FakeDisplayServer::applyMode(std::uint32_t id, int width, int height) {
    std::lock_guard lock(mutex_);
    // Recorded before the refusal is decided, so calls_.modes also holds the refused sizes.
    calls_.modes.emplace_back(width, height);
    if (refuseModes_ > 0) {
        --refuseModes_;
        return false;
    }
    Entry& entry = entries_[id];
    // Only the first accepted mode places the monitor and starts the online delay: beside a main
    // monitor of 1920 at x 0 it lands at x 1920. Later modes change the size alone.
    if (!entry.sized) {
        entry.sized = true;
        entry.sizedAt = clock_.steadyNow();
        entry.monitor.rect = ScreenRect{main_.x + main_.width, main_.y, width, height};
    }
    entry.monitor.rect.width = width;
    entry.monitor.rect.height = height;
    return true;
}

void FakeDisplayServer::remove(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    // A monitor already taken away by removeStaleMonitors is skipped when its handle goes, so its
    // removal time stays and it is not recorded in removals.
    if (it == entries_.end() || it->second.removed) return;
    calls_.removals.push_back(id);
    it->second.removed = true;
    it->second.removedAt = clock_.steadyNow();
}

int FakeDisplayServer::removeStaleMonitors(const std::string& name) {
    std::lock_guard lock(mutex_);
    int removed = 0;
    for (auto& [id, entry] : entries_) {
        // rfind from position 0 tests for a prefix: "A" matches "A-7" but not "AB-7". Monitors
        // whose handles still exist match too.
        if (entry.removed || entry.monitor.name.rfind(name + "-", 0) != 0) continue;
        calls_.staleNames.push_back(entry.monitor.name);
        entry.removed = true;
        entry.removedAt = clock_.steadyNow();
        ++removed;
    }
    return removed;
}

bool FakeDisplayServer::configureOrigin(std::uint32_t id, int x, int y) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    // The main monitor has no entry, so asking to move it gives false.
    if (it == entries_.end() || it->second.removed) return false;
    it->second.monitor.rect.x = x;
    it->second.monitor.rect.y = y;
    return true;
}

std::optional<std::pair<int, int>> FakeDisplayServer::pointer() { return std::pair{0, 0}; }

// The callback is dropped and never run; the subscription is an empty object.
std::unique_ptr<DisplayServer::Subscription> FakeDisplayServer::watchChanges(std::function<void()>) {
    return std::make_unique<Subscription>();
}

std::variant<std::unique_ptr<CaptureStream>, ServerError> FakeDisplayServer::openStream(std::uint32_t id, int width,
                                                                                        int height) {
    {
        std::lock_guard lock(mutex_);
        calls_.streams.push_back({id, {width, height}});
        if (streamError_) return *streamError_;
    }
    return std::unique_ptr<CaptureStream>(std::make_unique<Stream>(shared_from_this(), width, height));
}

GrabResult FakeDisplayServer::nextGrab() {
    std::lock_guard lock(mutex_);
    ++calls_.grabs;
    // A default GrabResult is complete, so an unscripted stream paints a new image at each grab.
    if (grabs_.empty()) return GrabResult{};
    GrabResult result = grabs_.front();
    grabs_.pop_front();
    return result;
}

} // namespace kestrion
