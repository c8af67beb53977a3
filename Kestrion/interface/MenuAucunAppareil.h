/*
 * Pairs a widget with the plain row descriptions it shows, so that an update can be compared by
 * value before any widget is touched.
 */
#pragma once
// The menu with no device in session: the plug-in hint, then the screens on this
// Wi-Fi, to plug in again and seen without a pairing.
#include "Kestrion/app/AppareilPresente.h"
#include "Kestrion/interface/BoutonMenuPlus.h"

#include <string>
#include <vector>

class QVBoxLayout;

namespace kestrion {

class EnTeteMenu;
class LigneAppareil;
class Libelle;

// Equality covers the three strings only: a change in a device that alters none of them does not
// count as a new row.
struct LigneInformative {
    std::string symbole, titre, sousTitre;
    bool operator==(const LigneInformative&) const = default;
};

// Works without any widget, so the rows' content and order can be checked on their own.
std::vector<LigneInformative> lignesAucunAppareil(const std::vector<AppareilPresente>& prets,
                                                  const std::vector<AppareilPresente>& aRebrancher,
                                                  const std::vector<AppareilPresente>& vusSansAutorisation);

class MenuAucunAppareil final : public QWidget {
    Q_OBJECT
public:
    MenuAucunAppareil(BoutonMenuPlus::FabriqueMenu menuPlus, QWidget* parent = nullptr);
    void actualiser(const std::vector<AppareilPresente>& prets, const std::vector<AppareilPresente>& aRebrancher,
                    const std::vector<AppareilPresente>& vusSansAutorisation);

    EnTeteMenu* enTete() const { return enTete_; }
    Libelle* indication() const { return indication_; }
    QWidget* listes() const { return listes_; }
    // The pointers last only until an actualiser call that rebuilds the rows; do not keep them
    // across updates.
    const std::vector<LigneAppareil*>& lignes() const { return lignes_; }

private:
    EnTeteMenu* enTete_;
    Libelle* indication_;
    QWidget* listes_;
    QVBoxLayout* pileListes_;
    std::vector<LigneAppareil*> lignes_;
    // One description per widget of lignes_, in the same order; both must change together.
    std::vector<LigneInformative> affichees_;
};

} // namespace kestrion
