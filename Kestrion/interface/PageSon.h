#pragma once

#include "Kestrion/app/ActionsMac.h"
#include "Kestrion/app/Fonctions.h"
#include "Kestrion/app/ReglagesPresentation.h"
#include "Kestrion/interface/ContenuPage.h"

#include <functional>
#include <memory>

namespace kestrion {

// "Sound": Mac sound on the screen and where it goes.
struct PageSon {
    std::shared_ptr<ReglagesPresentation> reglages;

    ContenuPage contenu() const;
};

} // namespace kestrion
