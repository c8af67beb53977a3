/*
 * Provides the blocks of a settings page: a painted group that stacks rows, a separator, text
 * styles, rows with a trailing control, a switch and a drop-down menu. Values move in two
 * directions. A person's gesture on a switch row or menu reaches the stored callback, while
 * afficher() brings the control to the model's value without running that callback. The rows and
 * groups own what is added to them through Qt's parent links.
 */
#include "Kestrion/interface/GroupeReglages.h"

#include "Kestrion/interface/FormeContinue.h"
#include "Kestrion/interface/Polices.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrion {

GroupeReglages::GroupeReglages(QWidget* parent) : QWidget(parent), pile_(new QVBoxLayout(this)) {
    pile_->setContentsMargins(0, 0, 0, 0);
    pile_->setSpacing(0);
}

// Adding to the layout makes the group the parent of the content, which is then destroyed with it.
void GroupeReglages::ajouter(QWidget* contenu) { pile_->addWidget(contenu); }

void GroupeReglages::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(rectangleContinu(QRectF(rect()), 12), couleurFondGroupe.couleur(*this));
}

Filet::Filet(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Filet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The maximum keeps the width from going negative: 400 wide gives a line from 12 to 388, while
    // 20 wide gives an empty rectangle.
    p.fillRect(QRect(12, 0, std::max(0, width() - 24), 1), couleurFilet.couleur(*this));
}

TitreSection::TitreSection(const QString& texte, QWidget* parent)
    : TexteTeinte(EnTete{}, texte, policeCorpsGras(), couleurTexte, parent) {
    setContentsMargins(2, 0, 0, 0);
}

PhraseReglages::PhraseReglages(const QString& texte, QWidget* parent)
    : TexteTeinte(texte, policeCorps(), couleurTexteSecondaire, parent) {
    setWordWrap(true);
    // The Minimum policy makes the height hint a floor, so a layout may stretch the sentence but
    // not squeeze it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

LigneReglage::LigneReglage(const QString& titre, std::optional<QString> sousTitre, QWidget* accessoire, QWidget* parent)
    : QWidget(parent), titre_(new TexteTeinte(titre, policeCorps(), couleurTexte)), accessoire_(accessoire) {
    auto* ligne = new QHBoxLayout(this);
    ligne->setContentsMargins(12, 0, 12, 0);
    ligne->setSpacing(16);
    auto* textes = new QVBoxLayout;
    textes->setSpacing(2);
    textes->setContentsMargins(0, 0, 0, 0);
    // The texts stay together, centred in the row's height.
    textes->addStretch(1);
    textes->addWidget(titre_);
    // Without a subtitle the pointer stays null, so callers of sousTitre() must check it.
    if (sousTitre) {
        sousTitre_ = new TexteTeinte(*sousTitre, policeLegende(), couleurTexteSecondaire);
        textes->addWidget(sousTitre_);
    }
    textes->addStretch(1);
    ligne->addLayout(textes);
    ligne->addStretch(1);
    // A null accessory leaves a row of text alone; otherwise the layout makes this row its parent.
    if (accessoire_) ligne->addWidget(accessoire_, 0, Qt::AlignVCenter);
    setMinimumHeight(sousTitre ? 52 : 44);
}

InterrupteurReglages::InterrupteurReglages(const QString& titre, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setAccessibleName(titre);
    setFixedSize(sizeHint());
    // Focus comes by keyboard, not by a click, so clicking the switch does not bring up the focus
    // outline.
    setFocusPolicy(Qt::TabFocus);
}

void InterrupteurReglages::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-unit inset puts a 1-point outline on whole pixels. At 38 by 22 the track is 37 by
    // 21 and the knob is 21 - 4 = 17 across; its left edge is at 2.5 when off and at 37.5 - 2 - 17
    // = 18.5 when on.
    const QRectF piste(0.5, 0.5, width() - 1.0, height() - 1.0);
    const QPainterPath capsule = capsuleContinue(piste);
    p.fillPath(capsule, isChecked() ? couleurAccent.couleur(*this) : couleurRemplissage.couleur(*this));
    const double d = piste.height() - 4;
    const double x = isChecked() ? piste.right() - 2 - d : piste.left() + 2;
    p.setPen(QColor(0, 0, 0, 40));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, piste.top() + 2, d, d));
    if (hasFocus()) {
        p.setPen(QPen(couleurAccent.couleur(*this), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(capsule);
    }
}

LigneInterrupteur::LigneInterrupteur(const QString& titre, std::optional<QString> sousTitre, bool allume,
                                     std::function<void(bool)> ecrire, QWidget* parent)
    : LigneReglage(titre, std::move(sousTitre), new InterrupteurReglages(titre), parent),
      interrupteur_(static_cast<InterrupteurReglages*>(accessoire())), ecrire_(std::move(ecrire)) {
    interrupteur_->setChecked(allume);
    // Listens to clicked rather than toggled because setChecked() emits only the latter, so the
    // initial state and afficher() do not write back. The callback is looked up at each click, so
    // one set by changerEcrire() applies from the next click.
    connect(interrupteur_, &QAbstractButton::clicked, this, [this](bool oui) {
        if (ecrire_) ecrire_(oui);
    });
}

void LigneInterrupteur::afficher(bool allume) {
    if (interrupteur_->isChecked() != allume) interrupteur_->setChecked(allume);
}

MenuLocal::MenuLocal(const QString& titre, const std::vector<std::string>& libelles, std::optional<std::size_t> choisi,
                     std::function<void(std::size_t)> choisir, QWidget* parent)
    : QComboBox(parent), choisir_(std::move(choisir)) {
    setAccessibleName(titre);
    setFont(policeCorps());
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    for (const auto& l : libelles) addItem(QString::fromStdString(l));
    // Must follow the additions: the index is checked against count(), and a combo box selects its
    // first item by itself, which this call undoes when nothing is chosen.
    afficher(choisi);
    // This signal also fires when the person picks the entry already shown, so the callback can
    // receive the same index again.
    connect(this, &QComboBox::activated, this, [this](int i) {
        if (!enMiseAJour_ && i >= 0 && choisir_) choisir_(static_cast<std::size_t>(i));
    });
}

void MenuLocal::afficher(std::optional<std::size_t> choisi) {
    enMiseAJour_ = true;
    // No choice, or an index past the end, becomes -1, which shows no selection. With three
    // entries, 2 stays 2 and 3 becomes -1.
    const int i = choisi && *choisi < static_cast<std::size_t>(count()) ? static_cast<int>(*choisi) : -1;
    if (currentIndex() != i) setCurrentIndex(i);
    enMiseAJour_ = false;
}

} // namespace kestrion
