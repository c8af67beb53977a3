#pragma once
// The menu of several devices in session: one row each, with its own Disconnect.
#include "Kestrion/app/AppareilEnSession.h"
#include "Kestrion/interface/BoutonMenuPlus.h"

#include <functional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace kestrion {

class EnTeteMenu;
class LigneAppareil;

// "Cable" or "Wi-Fi", ", ", "Extend" or "Mirror".
std::string sousTitrePlusieurs(const AppareilEnSession& s);

class MenuPlusieurs final : public QWidget {
    Q_OBJECT
public:
    using Deconnecter = std::function<void(const AppareilPresente&)>;

    MenuPlusieurs(BoutonMenuPlus::FabriqueMenu menuPlus, QWidget* parent = nullptr);
    void actualiser(const std::vector<AppareilEnSession>& sessions, Deconnecter deconnecter);

    EnTeteMenu* enTete() const { return enTete_; }
    const std::vector<LigneAppareil*>& lignes() const { return lignes_; }

private:
    EnTeteMenu* enTete_;
    QVBoxLayout* pileLignes_;
    std::vector<LigneAppareil*> lignes_;
    std::vector<AppareilEnSession> sessions_;
    Deconnecter deconnecter_;
};

} // namespace kestrion
