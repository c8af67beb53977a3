/*
 * Draws a row of segments over a track and carries clicks to a bound value. The private
 * constructor builds the buttons, then the public template one installs the closures that read and
 * write the binding. A click writes the value, then actualiser reads it back and sets the checked
 * states from what it finds. The track and chosen shape are painted by the parent, the labels by
 * the child buttons, which Qt paints afterwards and so on top.
 */
#include "Kestrion/interface/SegmentMac.h"

#include "Kestrion/interface/FormeContinue.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/VerreLiquide.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

namespace kestrion {

BoutonSegment::BoutonSegment(SegmentMac& choix, int index, QString libelle)
    : QAbstractButton(&choix), choix_(choix), index_(index), libelle_(std::move(libelle)) {
    setAccessibleName(libelle_);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Checkable so assistive technologies hear which one is chosen.
    setCheckable(true);
    // In an exclusive group Qt refuses to uncheck the checked button, so a value matching no
    // option could not clear the row.
    setAutoExclusive(false);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (choix_.choisir_) choix_.choisir_(index_);
        choix_.actualiser();
    });
}

bool BoutonSegment::choisi() const { return choix_.indexChoisi() == index_; }

// Measured in bold, the widest case, so a segment asks for the same width whether chosen or not.
QSize BoutonSegment::sizeHint() const {
    return {int(QFontMetricsF(policeCorpsGras()).horizontalAdvance(libelle_)) + 16, 20};
}

void BoutonSegment::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool estChoisi = choisi();
    const bool gras = estChoisi && choix_.taille() == SegmentMac::Taille::menu;
    p.setFont(gras ? policeCorpsGras() : policeCorps());
    const bool blanc = estChoisi && choix_.matiere() == SegmentMac::Matiere::verre;
    p.setPen((blanc ? couleurBlanche : couleurTexte).couleur(*this));
    const QFontMetricsF m(p.font());
    p.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, m.elidedText(libelle_, Qt::ElideRight, width()));
}

SegmentMac::SegmentMac(QStringList libelles, Matiere matiere, Taille taille, QWidget* parent)
    : QWidget(parent), matiere_(matiere), taille_(taille) {
    // In the menu size, 34 less two insets of 3 leaves segments 28 high; radii 17 and 14 are half
    // of each height, so both ends are round.
    setFixedHeight(hauteur(taille_));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* l = new QHBoxLayout(this);
    const int r = retrait(taille_);
    l->setContentsMargins(r, r, r, r);
    l->setSpacing(0);
    for (int i = 0; i < libelles.size(); ++i) {
        auto* b = new BoutonSegment(*this, i, libelles[i]);
        segments_.push_back(b);
        l->addWidget(b, 1);
    }
}

void SegmentMac::actualiser() {
    const int choisi = indexChoisi();
    for (int i = 0; i < nombre(); ++i) {
        auto* b = segments_[std::size_t(i)];
        const bool etait = b->isChecked();
        b->setChecked(i == choisi);
        // The event's flags name what changed, not the new value, so both are true also for the
        // segment that lost the choice.
        if (etait != (i == choisi)) {
            QAccessible::State s;
            s.checked = true;
            s.selected = true;
            QAccessibleStateChangeEvent ev(b, s);
            QAccessible::updateAccessibility(&ev);
        }
        b->update();
    }
    update();
}

QRectF SegmentMac::rectangleSegment(int i) const { return QRectF(segments_.at(std::size_t(i))->geometry()); }

QSize SegmentMac::sizeHint() const {
    int w = 2 * retrait(taille_);
    for (auto* b : segments_) w += b->sizeHint().width();
    return {w, hauteur(taille_)};
}

void SegmentMac::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Apparence a = apparenceDe(*this);
    p.fillPath(rectangleContinu(QRectF(rect()), rayonPiste(taille_)), couleurRemplissage.couleur(a));
    const int i = indexChoisi();
    // With no matching option only the track is drawn.
    if (i < 0 || i >= nombre()) return;
    const QRectF r = rectangleSegment(i);
    if (matiere_ == Matiere::verre) {
        // The shadow goes first so that the glass covers its inner part.
        VerreLiquide::peindreOmbre(p, r, rayonChoisi(taille_), VerreLiquide::Ombre::segment, a);
        VerreLiquide::peindre(p, r, rayonChoisi(taille_), a);
    } else {
        p.fillPath(rectangleContinu(r, rayonChoisi(taille_)), couleurSegmentChoisi.couleur(a));
    }
}

void SegmentMac::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) update();
}

} // namespace kestrion
