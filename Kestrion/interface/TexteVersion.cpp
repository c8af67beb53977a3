/*
 * Takes the version text from a bundle, by default the program's own main one.
 */
#include "Kestrion/interface/TexteVersion.h"

#include "platform/bundle/BundleInfo.h"

namespace kestrion {

std::string texteVersion(const BundleInfo& bundle) { return bundle.versionText(); }

std::string texteVersion() { return texteVersion(BundleInfo::main()); }

} // namespace kestrion
