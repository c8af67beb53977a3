#pragma once
// What the panel asks of the X desktop it shows on: whether a compositor runs (a
// translucent window then shows its rounded corners; without one it needs a shape),
// and the text colour the tray host announces for its icons.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrion {

// Left, right, top, bottom, in pixels.
struct Marges {
    int gauche = 0, droite = 0, haut = 0, bas = 0;
    bool operator==(const Marges&) const = default;
};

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
    // Keeps a window out of task bars and pagers: on a window not yet mapped the state
    // is written for the window manager to find when it maps it (a task bar lists a
    // window as soon as it is managed); on a mapped one, the window manager is asked.
    static void horsBarreDesTaches(std::uint32_t fenetre, const std::string& affichage = {});
    // A window whose visible body lies inside a margin it draws its shadow in: pointer
    // input reaches it only on the body (elsewhere it goes to what lies beneath), and
    // _NET_ and GTK-aware tools read the margin as its frame extents.
    static void corpsVisible(std::uint32_t fenetre, const Marges& marge, int largeur, int hauteur,
                             const std::string& affichage = {});
};

} // namespace kestrion
