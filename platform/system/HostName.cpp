/*
 * Reads the machine's name with gethostname, keeping the buffer's last byte zero.
 */
#include "platform/system/HostName.h"

#include <unistd.h>

namespace kestrion {

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return {};
    return name;
}

} // namespace kestrion
