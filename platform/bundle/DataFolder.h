#pragma once

// The atomic write and the capped read its users store their files with.
#include "platform/defaults/AtomicFile.h"

#include <filesystem>

namespace kestrion {

// The program's own data: $XDG_DATA_HOME/kestrion when that is an absolute
// path, else ~/.local/share/kestrion.
std::filesystem::path dataFolder();

} // namespace kestrion
