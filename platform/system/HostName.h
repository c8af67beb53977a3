#pragma once

#include <string>

namespace kestrion {

// The computer's name as the network knows it; empty when it cannot be read.
std::string hostName();

} // namespace kestrion
