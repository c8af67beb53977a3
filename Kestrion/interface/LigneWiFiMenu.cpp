/*
 * Turns a Wi-Fi state and a device name into a subtitle and an optional button, and keeps one row
 * in step with them. The constructor and actualiser both store the new values before
 * construireBouton, which replaces the button only when its description differs. A kept button
 * still serves the latest device and callback, since its click reads the members.
 */
#include "Kestrion/interface/LigneWiFiMenu.h"

#include "Kestrion/interface/BoutonGris.h"
#include "Kestrion/interface/BoutonPrincipalMac.h"

#include <QVBoxLayout>

namespace kestrion {

ContenuLigneWiFi contenuLigneWiFi(LigneWiFi etat, const std::string& nom) {
    // Builds a grey button whose spoken name adds the context: "Try again" for a device named iPad
    // becomes "Try again, Wi-Fi for iPad".
    auto gris = [&](std::string titre) { return BoutonLigneWiFi{titre, titre + ", Wi-Fi for " + nom, false}; };
    switch (etat) {
    case LigneWiFi::jamaisAutorise:
        return {"Use it without the cable", BoutonLigneWiFi{"Allow", "Allow " + nom + " on Wi-Fi", true}};
    case LigneWiFi::enCours: return {"Setting up\u2026", std::nullopt};
    case LigneWiFi::attendLAppareil: return {"Tap Allow on " + nom, std::nullopt};
    case LigneWiFi::fait: return {"Works without the cable", std::nullopt};
    case LigneWiFi::dejaAutorise: return {"Works without the cable", gris("Set up again")};
    case LigneWiFi::refuseSurAppareil: return {"Declined on " + nom, gris("Try again")};
    case LigneWiFi::echec: return {"Couldn\u2019t set it up", gris("Try again")};
    }
    // Reached only by a value outside the cases above: an empty subtitle and no button.
    return {};
}

LigneWiFiMenu::LigneWiFiMenu(LigneWiFi etat, AppareilPresente appareil, Autoriser autoriser, QWidget* parent)
    : QWidget(parent), etat_(etat), appareil_(std::move(appareil)), autoriser_(std::move(autoriser)) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    const ContenuLigneWiFi c = contenuLigneWiFi(etat_, appareil_.nom);
    ligne_ = new LigneAppareil("wifi", "Wi-Fi", c.sousTitre);
    l->addWidget(ligne_);
    construireBouton();
}

void LigneWiFiMenu::actualiser(LigneWiFi etat, AppareilPresente appareil, Autoriser autoriser) {
    etat_ = etat;
    appareil_ = std::move(appareil);
    autoriser_ = std::move(autoriser);
    ligne_->changerSousTitre(contenuLigneWiFi(etat_, appareil_.nom).sousTitre);
    construireBouton();
}

// Null while the row has no accessory.
QAbstractButton* LigneWiFiMenu::bouton() const { return qobject_cast<QAbstractButton*>(ligne_->accessoire()); }

void LigneWiFiMenu::construireBouton() {
    const ContenuLigneWiFi c = contenuLigneWiFi(etat_, appareil_.nom);
    // The comparison covers title, spoken name and style. Going from refuseSurAppareil to echec
    // with the same name therefore keeps the button, and with it any keyboard focus. At
    // construction, a state without a button stops here, as the row has no accessory yet.
    if (c.bouton == boutonAffiche_) return;
    boutonAffiche_ = c.bouton;
    if (!c.bouton) {
        ligne_->changerAccessoire(nullptr);
        return;
    }
    QAbstractButton* b = nullptr;
    const QString titre = QString::fromStdString(c.bouton->titre);
    if (c.bouton->principal) b = new BoutonPrincipalMac(titre, BoutonPrincipalMac::Taille::petite, false);
    else b = new BoutonGris(titre, couleurTexte, true);
    b->setAccessibleName(QString::fromStdString(c.bouton->libelleAccessible));
    // The device at the moment of the press, whatever the row showed when it was made.
    connect(b, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function would throw.
        if (autoriser_) autoriser_(appareil_);
    });
    // The row deletes the old button later, not now, so a callback that leads back to actualiser
    // does not destroy the button still emitting its click.
    ligne_->changerAccessoire(b);
}

} // namespace kestrion
