#pragma once

#include "Kestrion/app/ReglagesPresentation.h"
#include "Kestrion/interface/ContenuPage.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrion {

// A pop-up of the known devices, in list order, each standing for its id; no
// item for "no device", so with no known device the menu is empty.
ContenuPage::Menu menuLocalAppareil(const std::string& titre, const ReglagesPresentation& reglages,
                                    const std::optional<std::string>& choix,
                                    std::function<void(std::optional<std::string>)> ecrire);

} // namespace kestrion
