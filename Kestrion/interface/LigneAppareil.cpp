/*
 * Lays out a symbol, a stack of texts and an accessory in one row of fixed height. The constructor
 * passes its subtitle and accessory through the same two methods that change them later, so both
 * pointers start null and creation, replacement and removal share one path.
 */
#include "Kestrion/interface/LigneAppareil.h"

#include "Kestrion/interface/Polices.h"

#include <QHBoxLayout>

namespace kestrion {

LigneAppareil::LigneAppareil(const std::string& symbole, const std::string& titre,
                             const std::optional<std::string>& sousTitre, QWidget* accessoire, QWidget* parent)
    : BlocArrondi(16, parent) {
    setFixedHeight(52);
    rangee_ = new QHBoxLayout(this);
    rangee_->setContentsMargins(12, 0, 12, 0);
    rangee_->setSpacing(10);
    symbole_ = new VueSymbole(QString::fromStdString(symbole), 17, couleurTexte, QSize(24, 24));
    rangee_->addWidget(symbole_);
    textes_ = new PileCombinee(1);
    titre_ = textes_->ajouter(
        new Libelle(QString::fromStdString(titre), policeCorpsGras(), couleurTexte, Libelle::Lignes::une));
    // The stretch of 1 gives the texts the spare width and pushes the accessory to the end.
    rangee_->addWidget(textes_, 1);
    changerSousTitre(sousTitre);
    changerAccessoire(accessoire);
}

void LigneAppareil::changerSousTitre(const std::optional<std::string>& sousTitre) {
    // Only an absent value removes the label; an empty string keeps it.
    if (!sousTitre) {
        if (sousTitre_) textes_->retirer(sousTitre_);
        // retirer has deleted the label, so a kept pointer would be used after its end on the next
        // call.
        sousTitre_ = nullptr;
        return;
    }
    if (sousTitre_) {
        sousTitre_->changerTexte(QString::fromStdString(*sousTitre));
        return;
    }
    sousTitre_ = textes_->ajouter(
        new Libelle(QString::fromStdString(*sousTitre), policeLegende(), couleurTexteSecondaire, Libelle::Lignes::une));
}

void LigneAppareil::changerAccessoire(QWidget* accessoire) {
    // Without this test, passing the present accessory again would schedule the deletion of the
    // widget being kept.
    if (accessoire_ == accessoire) return;
    if (accessoire_) {
        rangee_->removeWidget(accessoire_);
        accessoire_->hide();
        // Deletion waits for the event loop, because the change may come from the accessory's own
        // click.
        accessoire_->deleteLater();
    }
    accessoire_ = accessoire;
    if (accessoire_) {
        rangee_->addWidget(accessoire_, 0, Qt::AlignVCenter);
        accessoire_->show();
    }
}

} // namespace kestrion
