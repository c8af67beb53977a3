#pragma once
// What the panel asks of the X desktop it shows on: whether a compositor runs (a
// translucent window then shows its rounded corners; without one it needs a shape),
// and the text colour the tray host announces for its icons.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrion {

struct CouleurRgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const CouleurRgb&) const = default;
};

class BureauX11 final {
public:
    // The display's default screen ($DISPLAY when empty); false when it cannot be reached.
    static bool compositeurActif(const std::string& affichage = {});
    // The foreground of _NET_SYSTEM_TRAY_COLORS on the tray manager, when it gives one.
    static std::optional<CouleurRgb> couleurTexteZone(const std::string& affichage = {});
    // Asks the window manager to keep a mapped window out of task bars and pagers.
    static void horsBarreDesTaches(std::uint32_t fenetre, const std::string& affichage = {});
};

} // namespace kestrion
