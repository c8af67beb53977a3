#pragma once
// The version text: the short version, a blank, the build in parentheses; "?" for
// each that the bundle lacks or gives as anything but text.
#include <string>

namespace kestrion {

class BundleInfo;

std::string texteVersion(const BundleInfo& bundle);
// From the program's own installed Info.plist.
std::string texteVersion();

} // namespace kestrion
