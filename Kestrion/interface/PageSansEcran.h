/*
 * Declares a page that keeps shared ownership of the presentation settings and builds its content
 * description on request.
 */
#pragma once

#include "Kestrion/app/ActionsMac.h"
#include "Kestrion/app/Fonctions.h"
#include "Kestrion/app/ReglagesPresentation.h"
#include "Kestrion/interface/ContenuPage.h"

#include <functional>
#include <memory>

namespace kestrion {

// "Mac without a display".
struct PageSansEcran {
    std::shared_ptr<ReglagesPresentation> reglages;

    ContenuPage contenu() const;
};

} // namespace kestrion
