#include "Kestrion/interface/TexteVersion.h"

#include "platform/bundle/BundleInfo.h"

namespace kestrion {

std::string texteVersion(const BundleInfo& bundle)
{
    return bundle.shortVersion().value_or("?") + " (" + bundle.build().value_or("?") + ")";
}

std::string texteVersion()
{
    return texteVersion(BundleInfo::main());
}

}  // namespace kestrion
