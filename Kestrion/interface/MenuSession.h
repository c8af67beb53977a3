#pragma once
// The menu of a device in session: its header, the mode and size choices, the Wi-Fi
// row, the sound row and Disconnect. A choice changes nothing by itself: what is
// chosen comes back through the model.
#include "Kestrion/app/ActionsMac.h"
#include "Kestrion/app/AppareilEnSession.h"
#include "Kestrion/app/LigneWiFi.h"
#include "Kestrion/interface/BoutonMenuPlus.h"

#include <optional>
#include <string>

class QVBoxLayout;

namespace kestrion {

class BoutonGris;
class EnTeteAppareil;
class InterrupteurMac;
class LigneWiFiMenu;
class SegmentMac;

std::string etatSession(LienAppareil lien);

class MenuSession final : public QWidget {
    Q_OBJECT
public:
    MenuSession(BoutonMenuPlus::FabriqueMenu menuPlus, QWidget* parent = nullptr);
    void actualiser(const AppareilEnSession& session, bool sonVisible, std::optional<LigneWiFi> ligneWiFi,
                    const ActionsMac& actions);

    EnTeteAppareil* enTete() const { return enTete_; }
    SegmentMac* choixMode() const { return mode_; }
    SegmentMac* choixTaille() const { return taille_; }
    LigneWiFiMenu* ligneWiFi() const { return wifi_; }
    QWidget* ligneSon() const { return son_; }
    InterrupteurMac* interrupteurSon() const { return interrupteur_; }
    BoutonGris* deconnecter() const { return deconnecter_; }

private:
    AppareilEnSession session_;
    ActionsMac actions_;
    QVBoxLayout* pile_;
    EnTeteAppareil* enTete_;
    SegmentMac* mode_;
    SegmentMac* taille_;
    LigneWiFiMenu* wifi_ = nullptr;
    QWidget* son_;
    InterrupteurMac* interrupteur_;
    BoutonGris* deconnecter_;
};

} // namespace kestrion
