/*
 * The constructor builds the header, the hint and an empty list section once; actualiser then
 * changes only that section. It flattens the three device lists into plain row descriptions,
 * compares them with those last shown, and rebuilds the row widgets on a difference. The section
 * is hidden as a whole, heading included, while there are no rows.
 */
#include "Kestrion/interface/MenuAucunAppareil.h"

#include "Kestrion/interface/EnTeteMenu.h"
#include "Kestrion/interface/LigneAppareil.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/VueSymbole.h"

#include <QVBoxLayout>

namespace kestrion {

// Rows keep the order of the arguments, then the order within each list. Nothing is merged: a
// device present in two lists gives two rows.
std::vector<LigneInformative> lignesAucunAppareil(const std::vector<AppareilPresente>& prets,
                                                  const std::vector<AppareilPresente>& aRebrancher,
                                                  const std::vector<AppareilPresente>& vusSansAutorisation) {
    std::vector<LigneInformative> l;
    auto ajouter = [&](const std::vector<AppareilPresente>& liste, const char* sousTitre) {
        for (const AppareilPresente& a : liste) l.push_back({symboleAppareil(a.type), a.nom, sousTitre});
    };
    ajouter(prets, "Ready on Wi-Fi");
    ajouter(aRebrancher, "Plug in the cable to use Wi-Fi again");
    ajouter(vusSansAutorisation, "Plug in the cable once to use Wi-Fi");
    return l;
}

MenuAucunAppareil::MenuAucunAppareil(BoutonMenuPlus::FabriqueMenu menuPlus, QWidget* parent) : QWidget(parent) {
    auto* pile = new QVBoxLayout(this);
    pile->setContentsMargins(0, 0, 0, 0);
    pile->setSpacing(12);
    enTete_ = new EnTeteMenu("Devices", std::move(menuPlus));
    pile->addWidget(enTete_);

    auto* indice = new QWidget;
    auto* pileIndice = new QVBoxLayout(indice);
    pileIndice->setContentsMargins(0, 10, 0, 6);
    pileIndice->setSpacing(8);
    auto* symbole = new VueSymbole(QStringLiteral("cable.connector"), 28, couleurTexte, QSize(33, 33));
    pileIndice->addWidget(symbole, 0, Qt::AlignHCenter);
    // This extra container insets the sentence by 8 on both sides without narrowing the symbol
    // above it.
    auto* phrase = new QWidget;
    auto* margePhrase = new QVBoxLayout(phrase);
    margePhrase->setContentsMargins(8, 0, 8, 0);
    indication_ = new Libelle(QStringLiteral("Plug in your iPad, or open Kestrion on it."), policeCorps(),
                              couleurTexteSecondaire, Libelle::Lignes::plusieurs, Qt::AlignHCenter | Qt::AlignTop);
    margePhrase->addWidget(indication_);
    pileIndice->addWidget(phrase);
    pile->addWidget(indice);

    listes_ = new QWidget;
    pileListes_ = new QVBoxLayout(listes_);
    pileListes_->setContentsMargins(0, 0, 0, 0);
    pileListes_->setSpacing(6);
    pileListes_->addWidget(new SurTitre("On this Wi-Fi"));
    pile->addWidget(listes_);
    // Hidden from the start, which agrees with the empty affichees_: a first update with no
    // devices returns early and leaves it so.
    listes_->hide();
}

void MenuAucunAppareil::actualiser(const std::vector<AppareilPresente>& prets,
                                   const std::vector<AppareilPresente>& aRebrancher,
                                   const std::vector<AppareilPresente>& vusSansAutorisation) {
    const std::vector<LigneInformative> voulues = lignesAucunAppareil(prets, aRebrancher, vusSansAutorisation);
    // Order counts in the comparison, so the same devices in another order are rebuilt. Equal
    // lists leave the widgets and the layout untouched.
    if (voulues == affichees_ && !lignes_.empty() == !voulues.empty()) return;
    affichees_ = voulues;
    // These rows have no control of their own: rebuilding them loses nothing.
    for (LigneAppareil* l : lignes_) {
        // Only rows are taken out, so the heading stays first and the new rows are appended below
        // it.
        pileListes_->removeWidget(l);
        delete l;
    }
    // The pointers are dead after the loop above and must go before the new rows are added.
    lignes_.clear();
    for (const LigneInformative& v : voulues) {
        auto* l = new LigneAppareil(v.symbole, v.titre, v.sousTitre);
        pileListes_->addWidget(l);
        l->show();
        lignes_.push_back(l);
    }
    // Runs after the rows are in place, so the section appears already filled.
    listes_->setVisible(!voulues.empty());
}

} // namespace kestrion
