#pragma once

namespace kestrion {

// What assistive technologies are told about the windows' own widgets: headers
// read as headers, the diagnostics row as a button, an arrangement tile as one
// element of symbol and name. Safe to call more than once.
void installerAccessibiliteFenetres();

} // namespace kestrion
