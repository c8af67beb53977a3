/*
 * Makes a uniquely named directory under /tmp and removes it with its contents when the object is
 * destroyed.
 */
#include "measurement/support/MeasurementTestSupport.h"

#include <cstdlib>

namespace kestrion::testing {

TempFolder::TempFolder() {
    char pattern[] = "/tmp/kestrion-measure-XXXXXX";
    path = mkdtemp(pattern);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

} // namespace kestrion::testing
