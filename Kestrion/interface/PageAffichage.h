#pragma once

#include "Kestrion/app/ActionsMac.h"
#include "Kestrion/app/Fonctions.h"
#include "Kestrion/app/ReglagesPresentation.h"
#include "Kestrion/interface/ContenuPage.h"

#include <functional>
#include <memory>

namespace kestrion {

// "Display": the image priority (behind its switch) and each known device's default size.
struct PageAffichage {
    std::shared_ptr<ReglagesPresentation> reglages;
    Fonctions fonctions;

    ContenuPage contenu() const;
};

} // namespace kestrion
