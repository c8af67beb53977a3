#pragma once
// A device row: a symbol, a title over an optional subtitle (read together), and
// an accessory at the trailing end, on a rounded block 52 points high.
#include "Kestrion/interface/Libelle.h"
#include "Kestrion/interface/VueSymbole.h"

#include <optional>
#include <string>

class QHBoxLayout;

namespace kestrion {

class LigneAppareil final : public BlocArrondi {
    Q_OBJECT
public:
    LigneAppareil(const std::string& symbole, const std::string& titre, const std::optional<std::string>& sousTitre,
                  QWidget* accessoire = nullptr, QWidget* parent = nullptr);

    void changerSousTitre(const std::optional<std::string>& sousTitre);
    // Replaces the accessory (the old one is deleted); none leaves the row without.
    void changerAccessoire(QWidget* accessoire);

    VueSymbole* symbole() const { return symbole_; }
    PileCombinee* textes() const { return textes_; }
    Libelle* titre() const { return titre_; }
    Libelle* sousTitre() const { return sousTitre_; }
    QWidget* accessoire() const { return accessoire_; }

private:
    QHBoxLayout* rangee_;
    VueSymbole* symbole_;
    PileCombinee* textes_;
    Libelle* titre_;
    Libelle* sousTitre_ = nullptr;
    QWidget* accessoire_ = nullptr;
};

} // namespace kestrion
