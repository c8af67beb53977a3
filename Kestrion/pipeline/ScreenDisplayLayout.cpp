/*
 * Answers the engine's layout questions by forwarding each one to the display server and
 * converting integer pixels to doubles. It caches no layout, so every answer is as fresh as the
 * server's own.
 */
#include "Kestrion/pipeline/ScreenDisplayLayout.h"

#include <algorithm>

namespace kestrion {
namespace {

// Carries the server's subscription behind the layout's registration type: whoever holds the
// registration owns the subscription, and destroying one destroys the other.
struct Held final : DisplayLayout::Registration {
    explicit Held(std::unique_ptr<DisplayServer::Subscription> s) : subscription(std::move(s)) {}
    std::unique_ptr<DisplayServer::Subscription> subscription;
};

} // namespace

ScreenDisplayLayout::ScreenDisplayLayout(std::shared_ptr<DisplayServer> server) : server_(std::move(server)) {}

std::uint32_t ScreenDisplayLayout::mainDisplayID() { return server_->mainDisplay(); }

DisplayRect ScreenDisplayLayout::bounds(std::uint32_t display) {
    auto rect = server_->bounds(display);
    // A display the server has no bounds for yields a default rectangle, not an error.
    if (!rect) return DisplayRect{};
    return DisplayRect{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
}

bool ScreenDisplayLayout::isOnline(std::uint32_t display) {
    const auto online = server_->onlineDisplays();
    return std::find(online.begin(), online.end(), display) != online.end();
}

bool ScreenDisplayLayout::isInMirrorSet(std::uint32_t display) { return server_->isMirrored(display); }

bool ScreenDisplayLayout::configureOrigin(std::uint32_t display, std::int32_t x, std::int32_t y) {
    return server_->configureOrigin(display, x, y);
}

std::optional<DisplayPoint> ScreenDisplayLayout::pointerLocation() {
    auto p = server_->pointer();
    if (!p) return std::nullopt;
    return DisplayPoint{double(p->first), double(p->second)};
}

std::unique_ptr<DisplayLayout::Registration> ScreenDisplayLayout::onReconfiguration(ReconfigurationHandler handler) {
    // The server's callback brings no arguments, so the handler gets zeros and has to query the
    // layout again to learn what changed.
    auto subscription = server_->watchChanges([handler = std::move(handler)] { handler(0, 0); });
    return std::make_unique<Held>(std::move(subscription));
}

} // namespace kestrion
