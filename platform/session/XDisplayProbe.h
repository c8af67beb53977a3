#pragma once

#include <string>

namespace kestrion {

// Whether the X display of that name (empty: $DISPLAY) accepts a connection. The
// connection is closed again at once; nothing is drawn.
bool xDisplayOpens(const std::string& name = {});

} // namespace kestrion
