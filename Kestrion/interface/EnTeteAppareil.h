#pragma once
// The session menu's header: the device's symbol on a circle, its name over its
// status (read together), and the More button.
#include "Kestrion/app/AppareilPresente.h"
#include "Kestrion/interface/BoutonMenuPlus.h"
#include "Kestrion/interface/Libelle.h"
#include "Kestrion/interface/VueSymbole.h"

namespace kestrion {

class EnTeteAppareil final : public QWidget {
    Q_OBJECT
public:
    EnTeteAppareil(const AppareilPresente& appareil, const std::string& etat, BoutonMenuPlus::FabriqueMenu menuPlus,
                   QWidget* parent = nullptr);
    void actualiser(const AppareilPresente& appareil, const std::string& etat);

    VueSymbole* symbole() const { return symbole_; }
    PileCombinee* textes() const { return textes_; }
    Libelle* nom() const { return nom_; }
    Libelle* etat() const { return etat_; }
    BoutonMenuPlus* boutonPlus() const { return plus_; }

private:
    VueSymbole* symbole_;
    PileCombinee* textes_;
    Libelle* nom_;
    Libelle* etat_;
    BoutonMenuPlus* plus_;
};

} // namespace kestrion
