#include "platform/events/EventPoster.h"

#include "platform/events/UinputEventPoster.h"
#include "platform/events/XTestEventPoster.h"

namespace kestrion {

namespace {

class DesktopEventPosterFactory final : public EventPosterFactory {
public:
    explicit DesktopEventPosterFactory(std::string displayName) : displayName_(std::move(displayName)) {}

    bool canPost() override {
        // Both backends need the X display: XTest posts through it, the uinput
        // devices are mapped and the pointer read through it.
        if (UinputEventPoster::available() && makeXDesktopProbe(displayName_)) return true;
        return XTestEventPoster::open(displayName_) != nullptr;
    }

    std::unique_ptr<EventPoster> make() override {
        if (UinputEventPoster::available()) {
            if (auto poster = UinputEventPoster::create(makeXDesktopProbe(displayName_))) return poster;
        }
        return XTestEventPoster::open(displayName_);
    }

private:
    std::string displayName_;
};

} // namespace

std::unique_ptr<EventPosterFactory> makeEventPosterFactory(const std::string& displayName) {
    return std::make_unique<DesktopEventPosterFactory>(displayName);
}

} // namespace kestrion
