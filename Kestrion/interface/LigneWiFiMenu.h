#pragma once
// The session menu's Wi-Fi row: what it says and offers follows the hand-over's state;
// every button of it calls `autoriser` with the session's device.
#include "Kestrion/app/AppareilPresente.h"
#include "Kestrion/app/LigneWiFi.h"
#include "Kestrion/interface/LigneAppareil.h"

#include <functional>
#include <optional>
#include <string>

class QAbstractButton;

namespace kestrion {

struct BoutonLigneWiFi {
    std::string titre;
    std::string libelleAccessible;
    bool principal = false; // the glass button, else a small grey one
    bool operator==(const BoutonLigneWiFi&) const = default;
};

struct ContenuLigneWiFi {
    std::string sousTitre;
    std::optional<BoutonLigneWiFi> bouton;
};

ContenuLigneWiFi contenuLigneWiFi(LigneWiFi etat, const std::string& nom);

class LigneWiFiMenu final : public QWidget {
    Q_OBJECT
public:
    using Autoriser = std::function<void(const AppareilPresente&)>;

    LigneWiFiMenu(LigneWiFi etat, AppareilPresente appareil, Autoriser autoriser, QWidget* parent = nullptr);
    void actualiser(LigneWiFi etat, AppareilPresente appareil, Autoriser autoriser);

    LigneAppareil* ligne() const { return ligne_; }
    QAbstractButton* bouton() const;

private:
    void construireBouton();

    LigneWiFi etat_;
    AppareilPresente appareil_;
    Autoriser autoriser_;
    LigneAppareil* ligne_;
    std::optional<BoutonLigneWiFi> boutonAffiche_;
};

} // namespace kestrion
