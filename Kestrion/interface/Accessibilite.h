#pragma once

namespace kestrion {
// What assistive technologies are told about the look's own widgets, where a Qt
// default would be wrong: the switch reads as a toggle, the More button as a menu
// button, segments carry the selected state, decorative symbols are hidden.
void installerAccessibilite();

} // namespace kestrion
