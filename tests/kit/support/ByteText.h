#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrion::testing {

// A message's bytes written as text, and back, for tests that spell payloads out.
inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
inline std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

} // namespace kestrion::testing
