#pragma once

#include <string>

namespace kestrion {

// A message box with the sentence that says why the program cannot run here, for
// a person who started it from the desktop and sees no terminal. Returns once
// the person has closed it.
void montrerLancementImpossible(const std::string& phrase);

} // namespace kestrion
