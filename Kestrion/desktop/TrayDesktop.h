#pragma once

#include "platform/log/SystemLog.h"
#include "platform/tray/X11Desktop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrion {

// What the tray panel asks of the desktop it shows on, chosen once where the
// program is composed: the X desktop's answers, or none where the program runs on
// another window system (each function then absent). The system log it writes to
// is made here too.
struct TrayDesktop {
    std::function<bool()> compositorActive;
    std::function<std::optional<RgbColour>()> trayTextColour;
    // Keeps a window off task bars and pagers; before it is mapped, where it can.
    std::function<void(std::uint32_t window)> keepOffTaskBars;
    // The window's body of the given size lies inside the margin: input only there.
    std::function<void(std::uint32_t window, const Margins& margin, int width, int height)> visibleBody;
    // The system log, category "interface".
    std::shared_ptr<SystemLog> interfaceLog;
};

// x11: the program's window system is X11 (Qt's xcb platform).
TrayDesktop composeTrayDesktop(bool x11);

} // namespace kestrion
