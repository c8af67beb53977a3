/*
 * Lays out a header above a warning block in which only the sentence varies. That sentence starts
 * empty, so actualiser has to run with the waiting device before the menu reads complete. The
 * button passes the settings address to the callback given at construction.
 */
#include "Kestrion/interface/MenuProbleme.h"

#include "Kestrion/interface/BoutonPrincipalMac.h"
#include "Kestrion/interface/EnTeteMenu.h"
#include "Kestrion/interface/Libelle.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/VueSymbole.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestrion {

std::string phraseProbleme(const std::string& nom) {
    return nom + " is waiting. It can\u2019t show this Mac until screen recording is back on.";
}

std::string adresseEnregistrementEcran() {
    return "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
}

MenuProbleme::MenuProbleme(BoutonMenuPlus::FabriqueMenu menuPlus, OuvrirAdresse ouvrir, QWidget* parent)
    : QWidget(parent) {
    auto* pile = new QVBoxLayout(this);
    pile->setContentsMargins(0, 0, 0, 0);
    pile->setSpacing(12);
    enTete_ = new EnTeteMenu("Devices", std::move(menuPlus));
    pile->addWidget(enTete_);

    auto* bloc = new BlocArrondi(16);
    auto* pileBloc = new QVBoxLayout(bloc);
    pileBloc->setContentsMargins(12, 14, 12, 14);
    pileBloc->setSpacing(6);
    auto* ligneTitre = new QWidget;
    // As high as the symbol, 18, so the title row takes no more height than its picture.
    ligneTitre->setFixedHeight(18);
    auto* rangee = new QHBoxLayout(ligneTitre);
    rangee->setContentsMargins(0, 0, 0, 0);
    rangee->setSpacing(8);
    rangee->addWidget(
        new VueSymbole(QStringLiteral("exclamationmark.triangle.fill"), 15, couleurAlerte, QSize(20, 18)));
    titre_ = new Libelle(QStringLiteral("Screen recording is off"), policeCorpsGras(), couleurTexte,
                         Libelle::Lignes::une);
    rangee->addWidget(titre_, 1);
    pileBloc->addWidget(ligneTitre);
    auto* cadrePhrase = new QWidget;
    auto* margePhrase = new QVBoxLayout(cadrePhrase);
    // The right margin of 40 makes the sentence wrap early, while the title row and the button
    // keep the block's full inner width.
    margePhrase->setContentsMargins(0, 0, 40, 0);
    phrase_ = new Libelle({}, policeCorps(), couleurTexteSecondaire, Libelle::Lignes::plusieurs,
                          Qt::AlignLeft | Qt::AlignTop);
    margePhrase->addWidget(phrase_);
    pileBloc->addWidget(cadrePhrase);
    // Added to the stack's own spacing: 6 + 4 leaves 10 above the button.
    pileBloc->addSpacing(4);
    bouton_ = new BoutonPrincipalMac(QStringLiteral("Open System Settings"), BoutonPrincipalMac::Taille::standard,
                                     true);
    // The connection owns the callback from here on; an empty one leaves the click without effect.
    connect(bouton_, &QAbstractButton::clicked, this, [ouvrir = std::move(ouvrir)] {
        if (ouvrir) ouvrir(adresseEnregistrementEcran());
    });
    pileBloc->addWidget(bouton_);
    pile->addWidget(bloc);
}

// Can be called again for another device: the new sentence replaces the old one and nothing is
// rebuilt.
void MenuProbleme::actualiser(const AppareilPresente& appareilEnAttente) {
    phrase_->changerTexte(QString::fromStdString(phraseProbleme(appareilEnAttente.nom)));
}

} // namespace kestrion
