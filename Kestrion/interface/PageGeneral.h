#pragma once

#include "Kestrion/app/ActionsMac.h"
#include "Kestrion/app/Fonctions.h"
#include "Kestrion/app/ReglagesPresentation.h"
#include "Kestrion/interface/ContenuPage.h"

#include <functional>
#include <memory>

namespace kestrion {

// "General": open at login (when its switch is on), automatic updates, the check button.
struct PageGeneral {
    std::shared_ptr<ReglagesPresentation> reglages;
    Fonctions fonctions;
    ActionsMac actions;

    ContenuPage contenu() const;
};

} // namespace kestrion
