#pragma once
// The header of a panel menu: its bold title and the More button.
#include "Kestrion/interface/BoutonMenuPlus.h"
#include "Kestrion/interface/Libelle.h"
#include "Kestrion/app/TypeAppareil.h"

#include <string>

namespace kestrion {

class EnTeteMenu final : public QWidget {
    Q_OBJECT
public:
    EnTeteMenu(const std::string& titre, BoutonMenuPlus::FabriqueMenu menuPlus, QWidget* parent = nullptr);
    Libelle* titre() const { return titre_; }
    BoutonMenuPlus* boutonPlus() const { return plus_; }

private:
    Libelle* titre_;
    BoutonMenuPlus* plus_;
};

// A section label, at the left of the column.
class SurTitre final : public QWidget {
    Q_OBJECT
public:
    explicit SurTitre(const std::string& texte, QWidget* parent = nullptr);
    Libelle* texte() const { return texte_; }

private:
    Libelle* texte_;
};

// "iphone" for a phone, "ipad.landscape" for every other screen.
std::string symboleAppareil(TypeAppareil type);

} // namespace kestrion
