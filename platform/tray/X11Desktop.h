#pragma once
// What the panel asks of the X desktop it shows on: whether a compositor runs (a
// translucent window then shows its rounded corners; without one it needs a shape),
// and the text colour the tray host announces for its icons.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrion {

struct RgbColour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const RgbColour&) const = default;
};

class X11Desktop final {
public:
    // The display's default screen ($DISPLAY when empty); false when it cannot be reached.
    static bool compositorRunning(const std::string& display = {});
    // The foreground of _NET_SYSTEM_TRAY_COLORS on the tray manager, when it gives one.
    static std::optional<RgbColour> trayTextColour(const std::string& display = {});
    // Asks the window manager to keep a mapped window out of task bars and pagers.
    static void keepOffTaskbars(std::uint32_t window, const std::string& display = {});
};

} // namespace kestrion
