#pragma once

#include "platform/update/UpdateError.h"
#include "platform/update/UpdateItem.h"
#include "platform/update/UpdaterDelegate.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// What the update window shows at each stage, as plain values: the texts in
// order and the buttons with what each one answers.
struct ContenuFenetreMiseAJour {
    enum class Bouton { ignorer, plusTard, installer, fermer };
    struct BoutonAffiche {
        Bouton role;
        std::string texte;
        bool parDefaut = false;
    };

    std::string titre = "Software Update";
    std::string message;
    std::string detail;
    std::optional<std::string> notes; // the update's notes, plain text
    std::vector<BoutonAffiche> boutons;

    static ContenuFenetreMiseAJour trouvee(const UpdateItem& item, const UserUpdateState& etat);
    static ContenuFenetreMiseAJour telechargement(const UpdateItem& item);
    static ContenuFenetreMiseAJour prete(const UpdateItem& item);
    static ContenuFenetreMiseAJour aJour(const std::string& version);
    static ContenuFenetreMiseAJour erreur(const UpdateError& erreur);
};

} // namespace kestrion
