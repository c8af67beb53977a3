/*
 * Shows one device's session and sends each choice out through the stored actions. The controls'
 * closures reach session_ and actions_ through this, so they use what the latest actualiser call
 * stored, not what was there at construction. No handler writes session_. Both members are
 * default-built until the first actualiser, which therefore has to come before the menu is used.
 */
#include "Kestrion/interface/MenuSession.h"

#include "Kestrion/app/TailleAffichage.h"
#include "Kestrion/interface/BoutonGris.h"
#include "Kestrion/interface/EnTeteAppareil.h"
#include "Kestrion/interface/EnTeteMenu.h"
#include "Kestrion/interface/Interrupteur.h"
#include "Kestrion/interface/LigneWiFiMenu.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/SegmentMac.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestrion {

std::string etatSession(LienAppareil lien) {
    return lien == LienAppareil::cable ? "Connected with cable" : "Connected over Wi-Fi";
}

MenuSession::MenuSession(BoutonMenuPlus::FabriqueMenu menuPlus, QWidget* parent) : QWidget(parent) {
    pile_ = new QVBoxLayout(this);
    pile_->setContentsMargins(0, 0, 0, 0);
    pile_->setSpacing(12);
    // session_ is still default-built here, so this device and state only fill the header until
    // actualiser replaces them.
    enTete_ = new EnTeteAppareil(session_.appareil, etatSession(session_.lien), std::move(menuPlus));
    pile_->addWidget(enTete_);

    // Of the two functions, the first reads the current mode and the second only reports the
    // chosen one; m is not stored here.
    mode_ = new SegmentMac(
        std::vector<SegmentMac::Option<ModeAffichage>>{{ModeAffichage::extend, QStringLiteral("Extend")},
                                                       {ModeAffichage::mirror, QStringLiteral("Mirror")}},
        SegmentMac::Liaison<ModeAffichage>{[this] { return session_.mode; },
                                           [this](ModeAffichage m) { actions_.changerMode(session_.appareil, m); }},
        SegmentMac::Matiere::verre, SegmentMac::Taille::menu);
    pile_->addWidget(mode_);

    auto* tailles = new QWidget;
    auto* pileTailles = new QVBoxLayout(tailles);
    pileTailles->setContentsMargins(0, 0, 0, 0);
    pileTailles->setSpacing(6);
    pileTailles->addWidget(new SurTitre("Size"));
    std::vector<SegmentMac::Option<TailleAffichage>> options;
    // The segments follow the order of toutesLesTailles. Each label is passed with its length, so
    // it needs no terminating null.
    for (TailleAffichage t : toutesLesTailles)
        options.push_back({t, QString::fromUtf8(libelle(t).data(), qsizetype(libelle(t).size()))});
    taille_ = new SegmentMac(std::move(options),
                             SegmentMac::Liaison<TailleAffichage>{
                                 [this] { return session_.taille; },
                                 [this](TailleAffichage t) { actions_.changerTaille(session_.appareil, t); }},
                             SegmentMac::Matiere::neutre, SegmentMac::Taille::menu);
    pileTailles->addWidget(taille_);
    pile_->addWidget(tailles);

    son_ = new BlocArrondi(12);
    son_->setFixedHeight(48);
    auto* rangee = new QHBoxLayout(son_);
    rangee->setContentsMargins(12, 0, 10, 0);
    rangee->setSpacing(8);
    rangee->addWidget(new VueSymbole(QStringLiteral("speaker.wave.2"), 15, couleurTexte, QSize(24, 24)));
    rangee->addWidget(new Libelle(QStringLiteral("Play Mac sound"), policeCorps(), couleurTexte, Libelle::Lignes::une),
                      1);
    rangee->addSpacing(8);
    interrupteur_ = new InterrupteurMac(QStringLiteral("Play Mac sound"));
    connect(interrupteur_, &InterrupteurMac::bascule, this, [this](bool oui) {
        // The switch shows the model's value again; the model's answer moves it.
        interrupteur_->afficher(session_.sonDuMac);
        // With sonDuMac false, a click sends oui = true here while the switch is shown off; it
        // turns on once actualiser brings a session with true.
        actions_.changerSon(session_.appareil, oui);
    });
    rangee->addWidget(interrupteur_);
    pile_->addWidget(son_);
    // Hidden, but still in the stack: actualiser uses its position to place the Wi-Fi row.
    son_->hide();

    deconnecter_ = new BoutonGris(QStringLiteral("Disconnect"), couleurDanger, false);
    connect(deconnecter_, &QAbstractButton::clicked, this, [this] { actions_.deconnecter(session_.appareil); });
    pile_->addWidget(deconnecter_);
}

void MenuSession::actualiser(const AppareilEnSession& session, bool sonVisible, std::optional<LigneWiFi> ligneWiFi,
                             const ActionsMac& actions) {
    // Stored before anything is refreshed, since the header, the segments and the closures all
    // take their values from these members.
    session_ = session;
    actions_ = actions;
    enTete_->actualiser(session_.appareil, etatSession(session_.lien));
    mode_->actualiser();
    taille_->actualiser();
    auto autoriser = [this](const AppareilPresente& a) { actions_.autoriserWiFi(a); };
    // The row exists only while ligneWiFi holds a value: built when the value first comes, updated
    // while it stays, removed when it goes. With no value and no row, nothing happens.
    if (ligneWiFi && !wifi_) {
        wifi_ = new LigneWiFiMenu(*ligneWiFi, session_.appareil, autoriser);
        // Inserting at the sound row's index puts the new row just above it, even while the sound
        // row is hidden.
        pile_->insertWidget(pile_->indexOf(son_), wifi_);
        // Read in layout order: the row before the sound row for assistive technologies too.
        wifi_->stackUnder(son_);
        wifi_->show();
    } else if (ligneWiFi) {
        wifi_->actualiser(*ligneWiFi, session_.appareil, autoriser);
    } else if (wifi_) {
        pile_->removeWidget(wifi_);
        wifi_->hide();
        // Deferred because this refresh may have been started by the row's own action, which must
        // finish before the row goes.
        wifi_->deleteLater();
        // Cleared at once, so the next value builds a new row instead of updating one that is
        // about to be deleted.
        wifi_ = nullptr;
    }
    son_->setVisible(sonVisible);
    interrupteur_->afficher(session_.sonDuMac);
}

} // namespace kestrion
