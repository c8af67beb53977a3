/*
 * Picks the program's data folder from the environment at each call; an empty or relative
 * XDG_DATA_HOME counts as unset.
 */
#include "platform/bundle/DataFolder.h"

#include "platform/defaults/UserDefaults.h"

#include <cstdlib>

namespace kestrion {

std::filesystem::path dataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "kestrion";
    return homeFolder() / ".local" / "share" / "kestrion";
}

} // namespace kestrion
