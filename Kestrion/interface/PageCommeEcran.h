#pragma once

#include "Kestrion/app/ActionsMac.h"
#include "Kestrion/app/Fonctions.h"
#include "Kestrion/app/ReglagesPresentation.h"
#include "Kestrion/interface/ContenuPage.h"

#include <functional>
#include <memory>

namespace kestrion {

// "Use as a display": other computers, shared keyboard and mouse, the arrangement button.
struct PageCommeEcran {
    std::shared_ptr<ReglagesPresentation> reglages;
    Fonctions fonctions;
    // Raises the window's arrangement sheet.
    std::function<void()> disposer;

    ContenuPage contenu() const;
};

} // namespace kestrion
