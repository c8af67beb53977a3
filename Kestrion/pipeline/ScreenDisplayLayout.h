#pragma once

#include "Kestrion/pipeline/DisplayLayout.h"
#include "platform/capture/DisplayServer.h"

#include <memory>

namespace kestrion {

// The desktop's layout as the display server shows it: RandR monitors in root
// pixels, which are also the points the engine computes with.
class ScreenDisplayLayout final : public DisplayLayout {
public:
    explicit ScreenDisplayLayout(std::shared_ptr<DisplayServer> server);

    std::uint32_t mainDisplayID() override;
    DisplayRect bounds(std::uint32_t display) override;
    bool isOnline(std::uint32_t display) override;
    bool isInMirrorSet(std::uint32_t display) override;
    bool configureOrigin(std::uint32_t display, std::int32_t x, std::int32_t y) override;
    std::optional<DisplayPoint> pointerLocation() override;
    // The server tells only of completed changes, so every report has no flags.
    std::unique_ptr<Registration> onReconfiguration(ReconfigurationHandler handler) override;

private:
    std::shared_ptr<DisplayServer> server_;
};

} // namespace kestrion
