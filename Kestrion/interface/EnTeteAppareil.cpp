/*
 * Lays out a fixed-height row of symbol, name over status, and More button, then updates it in
 * place. The constructor creates the child widgets and keeps pointers to them; actualiser()
 * changes only their contents.
 */
#include "Kestrion/interface/EnTeteAppareil.h"

#include "Kestrion/interface/EnTeteMenu.h"
#include "Kestrion/interface/Polices.h"

#include <QHBoxLayout>

namespace kestrion {

EnTeteAppareil::EnTeteAppareil(const AppareilPresente& appareil, const std::string& etat,
                               BoutonMenuPlus::FabriqueMenu menuPlus, QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(36);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    // The 36 by 36 box equals the row's fixed height, so with zero margins the background fills it
    // from top to bottom.
    symbole_ = new VueSymbole(QString::fromStdString(symboleAppareil(appareil.type)), 16, couleurTexte, QSize(36, 36));
    symbole_->changerFond(couleurRemplissage);
    l->addWidget(symbole_);
    textes_ = new PileCombinee(1);
    nom_ = textes_->ajouter(
        new Libelle(QString::fromStdString(appareil.nom), policeCorpsGras(), couleurTexte, Libelle::Lignes::une));
    etat_ = textes_->ajouter(
        new Libelle(QString::fromStdString(etat), policeLegende(), couleurTexteSecondaire, Libelle::Lignes::une));
    // Stretch 1 gives the texts the spare width, keeping the More button at the far end.
    l->addWidget(textes_, 1);
    l->addSpacing(8);
    plus_ = new BoutonMenuPlus(std::move(menuPlus));
    l->addWidget(plus_, 0, Qt::AlignVCenter);
}

void EnTeteAppareil::actualiser(const AppareilPresente& appareil, const std::string& etat) {
    symbole_->changerNom(QString::fromStdString(symboleAppareil(appareil.type)));
    nom_->changerTexte(QString::fromStdString(appareil.nom));
    etat_->changerTexte(QString::fromStdString(etat));
}

} // namespace kestrion
