#pragma once
// What the panel asks of the X desktop it shows on: whether a compositor runs (a
// translucent window then shows its rounded corners; without one it needs a shape),
// and the text colour the tray host announces for its icons.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrion {

// Left, right, top, bottom, in pixels.
struct Margins {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const Margins&) const = default;
};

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
    // Keeps a window out of task bars and pagers: on a window not yet mapped the state
    // is written for the window manager to find when it maps it (a task bar lists a
    // window as soon as it is managed); on a mapped one, the window manager is asked.
    static void keepOffTaskbars(std::uint32_t window, const std::string& display = {});
    // A window whose visible body lies inside a margin it draws its shadow in: pointer
    // input reaches it only on the body (elsewhere it goes to what lies beneath), and
    // _NET_ and GTK-aware tools read the margin as its frame extents.
    static void visibleBody(std::uint32_t window, const Margins& margins, int width, int height,
                            const std::string& display = {});
};

} // namespace kestrion
