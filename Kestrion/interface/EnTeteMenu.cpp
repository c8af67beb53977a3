/*
 * Builds two simple rows, a title with a More button and a small section label, and maps a device
 * type to its symbol name. The rows share the same left inset so that their texts line up.
 */
#include "Kestrion/interface/EnTeteMenu.h"

#include "Kestrion/interface/Polices.h"

#include <QHBoxLayout>

namespace kestrion {

EnTeteMenu::EnTeteMenu(const std::string& titre, BoutonMenuPlus::FabriqueMenu menuPlus, QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(28);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    titre_ = new Libelle(QString::fromStdString(titre), policeCorpsGras(), couleurTexte, Libelle::Lignes::une);
    titre_->marquerEnTete();
    auto* marge = new QWidget; // the 4-point leading padding
    marge->setFixedWidth(4);
    l->addWidget(marge);
    l->addWidget(titre_, 1);
    l->addSpacing(8);
    plus_ = new BoutonMenuPlus(std::move(menuPlus));
    l->addWidget(plus_, 0, Qt::AlignVCenter);
}

SurTitre::SurTitre(const std::string& texte, QWidget* parent) : QWidget(parent) {
    auto* l = new QHBoxLayout(this);
    // The 4 here matches the width of the spacer widget in EnTeteMenu; change both together.
    l->setContentsMargins(4, 0, 0, 0);
    l->setSpacing(0);
    texte_ = new Libelle(QString::fromStdString(texte), policeLegende(), couleurTexteSecondaire, Libelle::Lignes::une);
    l->addWidget(texte_, 1);
}

// The test is for iphone alone, so a newly added type would get the iPad symbol.
std::string symboleAppareil(TypeAppareil type) { return type == TypeAppareil::iphone ? "iphone" : "ipad.landscape"; }

} // namespace kestrion
