/*
 * Records telemetry in arrival order under a mutex, so a test can read it back later. The readers
 * build on each other: names() uses events(), which filters a copy from entries(). Several sinks
 * can be given the same order list to show which was called first.
 */
#pragma once

#include "kit/TelemetrySink.h"

#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace kestrion::testing {

// Keeps what the hub hands it, events and properties in one ordered list.
class RecordingSink final : public TelemetrySink {
public:
    using Entry = std::variant<TelemetryEvent, TelemetryUserProperty>;
    explicit RecordingSink(std::string name = {}, std::vector<std::string>* order = nullptr)
        : name_(std::move(name)), order_(order) {}

    void send(const TelemetryEvent& event) override {
        std::lock_guard g(m_);
        entries_.push_back(event);
        if (order_) order_->push_back(name_ + ":" + event.name());
    }
    void set(const TelemetryUserProperty& property) override {
        std::lock_guard g(m_);
        entries_.push_back(property);
        if (order_) order_->push_back(name_ + ":property");
    }
    std::vector<Entry> entries() const {
        std::lock_guard g(m_);
        return entries_;
    }
    std::vector<TelemetryEvent> events() const {
        std::vector<TelemetryEvent> out;
        // entries() takes the lock itself, so m_ must not be held here; it is not recursive.
        for (const auto& e : entries())
            if (auto* ev = std::get_if<TelemetryEvent>(&e)) out.push_back(*ev);
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.name());
        return out;
    }

private:
    mutable std::mutex m_;
    std::vector<Entry> entries_;
    std::string name_;
    // Not owned and may be null; the list must outlive the sink. m_ does not guard it against
    // other sinks.
    std::vector<std::string>* order_;
};

} // namespace kestrion::testing
