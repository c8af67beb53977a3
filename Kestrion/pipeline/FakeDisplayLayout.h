/*
 * Keeps displays, the main display's id and the pointer in memory, where a test sets them and the
 * code under test reads them through the DisplayLayout interface. A placement is recorded, then
 * goes through moveByPerson(), which changes the origin between two calls of report(). One mutex
 * guards all the state and is not recursive, so it is released before any method that takes it
 * again is called.
 */
#pragma once

#include "Kestrion/pipeline/DisplayLayout.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrion {

// A desktop of rectangles for tests. Placement moves the display as asked (or
// refuses when told to) and reports the change like the real layout does: a
// begin report, then a completed one.
class FakeDisplayLayout final : public DisplayLayout {
public:
    struct Display {
        DisplayRect bounds;
        bool online = true;
        bool mirrored = false;
    };

    void setDisplay(std::uint32_t id, Display display) {
        std::lock_guard lock(mutex_);
        displays_[id] = display;
    }
    void removeDisplay(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        displays_.erase(id);
    }
    void setMain(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        main_ = id;
    }
    void setPointer(std::optional<DisplayPoint> p) {
        std::lock_guard lock(mutex_);
        pointer_ = p;
    }
    // Stays in force for later placements until called with false.
    void refusePlacement(bool refuse) {
        std::lock_guard lock(mutex_);
        refuse_ = refuse;
    }
    // Sends a reconfiguration report to every registered handler.
    void report(std::uint32_t display, std::uint32_t flags) {
        // The handlers are copied out and run without the mutex, so that one of them can ask the
        // layout for bounds or place a display without a deadlock.
        std::vector<std::shared_ptr<ReconfigurationHandler>> handlers;
        {
            std::lock_guard lock(mutex_);
            for (auto& [_, h] : handlers_) handlers.push_back(h);
        }
        for (auto& h : handlers) (*h)(display, flags);
    }
    // Moves a display as the person would in the settings, with its reports.
    void moveByPerson(std::uint32_t id, double x, double y) {
        report(id, beginConfigurationFlag);
        {
            std::lock_guard lock(mutex_);
            // An id not seen before is added here, online and not mirrored.
            displays_[id].bounds.x = x;
            displays_[id].bounds.y = y;
        }
        // Flags of 0 lack the begin bit, which marks the change as completed.
        report(id, 0);
    }
    struct Placement {
        std::uint32_t display;
        std::int32_t x;
        std::int32_t y;
    };
    std::vector<Placement> placements() const {
        std::lock_guard lock(mutex_);
        return placements_;
    }
    std::size_t registrations() const {
        std::lock_guard lock(mutex_);
        return handlers_.size();
    }

    std::uint32_t mainDisplayID() override {
        std::lock_guard lock(mutex_);
        return main_;
    }
    DisplayRect bounds(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        auto it = displays_.find(id);
        return it == displays_.end() ? DisplayRect{} : it->second.bounds;
    }
    bool isOnline(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        auto it = displays_.find(id);
        return it != displays_.end() && it->second.online;
    }
    bool isInMirrorSet(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        auto it = displays_.find(id);
        return it != displays_.end() && it->second.mirrored;
    }
    bool configureOrigin(std::uint32_t id, std::int32_t x, std::int32_t y) override {
        {
            std::lock_guard lock(mutex_);
            // Recorded before the refusal is looked at, so placements() also lists refused
            // attempts, which send no report.
            placements_.push_back({id, x, y});
            if (refuse_) return false;
        }
        // Outside the block above, since the move locks the mutex itself. Placing display 2 at
        // (1920, 0) reports (2, 1), sets the origin, then reports (2, 0).
        moveByPerson(id, x, y);
        return true;
    }
    std::optional<DisplayPoint> pointerLocation() override {
        std::lock_guard lock(mutex_);
        return pointer_;
    }
    std::unique_ptr<Registration> onReconfiguration(ReconfigurationHandler handler) override {
        std::lock_guard lock(mutex_);
        // Keys only go up, so dropping one registration cannot remove a later one.
        auto key = nextKey_++;
        handlers_[key] = std::make_shared<ReconfigurationHandler>(std::move(handler));
        return std::make_unique<FakeRegistration>(this, key);
    }

private:
    struct FakeRegistration final : Registration {
        FakeRegistration(FakeDisplayLayout* owner, int key) : owner(owner), key(key) {}
        ~FakeRegistration() override {
            std::lock_guard lock(owner->mutex_);
            owner->handlers_.erase(key);
        }
        // A plain pointer used by the destructor, so the layout must outlive its registrations.
        FakeDisplayLayout* owner;
        int key;
    };

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Display> displays_;
    // Until a test adds display 1, it is the main display yet counts as offline.
    std::uint32_t main_ = 1;
    std::optional<DisplayPoint> pointer_;
    bool refuse_ = false;
    std::vector<Placement> placements_;
    std::map<int, std::shared_ptr<ReconfigurationHandler>> handlers_;
    int nextKey_ = 0;
};

} // namespace kestrion
