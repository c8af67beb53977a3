#pragma once

#include <string_view>

namespace kestrion {

// Orders two version texts: <0, 0, >0. Runs of digits compare as numbers
// ("10" after "9"), other characters one by one, and a missing part counts as
// less ("1.2" before "1.2.1"). Leading zeros do not matter ("1.02" = "1.2").
int compareVersions(std::string_view a, std::string_view b);

} // namespace kestrion
