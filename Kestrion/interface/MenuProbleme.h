#pragma once
// The menu while screen recording is off and a device waits: the warning block with
// the way to the system's settings.
#include "Kestrion/app/AppareilPresente.h"
#include "Kestrion/interface/BoutonMenuPlus.h"

#include <functional>
#include <string>

namespace kestrion {

class BoutonPrincipalMac;
class EnTeteMenu;
class Libelle;

std::string phraseProbleme(const std::string& nom);
// The screen-recording privacy pane's address.
std::string adresseEnregistrementEcran();

class MenuProbleme final : public QWidget {
    Q_OBJECT
public:
    using OuvrirAdresse = std::function<void(const std::string&)>;

    MenuProbleme(BoutonMenuPlus::FabriqueMenu menuPlus, OuvrirAdresse ouvrir, QWidget* parent = nullptr);
    void actualiser(const AppareilPresente& appareilEnAttente);

    EnTeteMenu* enTete() const { return enTete_; }
    Libelle* titre() const { return titre_; }
    Libelle* phrase() const { return phrase_; }
    BoutonPrincipalMac* bouton() const { return bouton_; }

private:
    EnTeteMenu* enTete_;
    Libelle* titre_;
    Libelle* phrase_;
    BoutonPrincipalMac* bouton_;
};

} // namespace kestrion
