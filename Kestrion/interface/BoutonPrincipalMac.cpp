/*
 * Draws a one-line label over a glass backdrop and sizes the button from that label. Measuring and
 * painting use the same bold font, so the label fits the width sizeHint() asks for. A new label or
 * palette only schedules a repaint, and paintEvent() reads the current state afresh each time.
 */
#include "Kestrion/interface/BoutonPrincipalMac.h"

#include "Kestrion/interface/Palette.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/VerreLiquide.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kestrion {

BoutonPrincipalMac::BoutonPrincipalMac(QString libelle, Taille taille, bool pleineLargeur, QWidget* parent)
    : QAbstractButton(parent), libelle_(std::move(libelle)), taille_(taille), pleineLargeur_(pleineLargeur) {
    // The label lives in libelle_, not in QAbstractButton's own text, so the accessible name must
    // be set by hand here and at each change.
    setAccessibleName(libelle_);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(pleineLargeur_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    VerreLiquide::appliquerOmbre(*this, VerreLiquide::Ombre::bouton);
}

void BoutonPrincipalMac::changerLibelle(QString libelle) {
    libelle_ = std::move(libelle);
    setAccessibleName(libelle_);
    // The layout has to ask for sizeHint() again; update() is still needed for a new label of the
    // same width.
    updateGeometry();
    update();
}

QSize BoutonPrincipalMac::sizeHint() const {
    const double l = QFontMetricsF(policeCorpsGras()).horizontalAdvance(libelle_);
    // Rounded up so no fraction is cut: a 70.2 wide label at the standard size gives 71 + 32 = 103
    // by 32.
    return {int(std::ceil(l)) + 2 * marge(taille_), hauteur(taille_)};
}

QSize BoutonPrincipalMac::minimumSizeHint() const {
    // Never truncated: the label's own width is the least it takes.
    return sizeHint();
}

void BoutonPrincipalMac::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setOpacity(opacite());
    const QRectF r(rect());
    VerreLiquide::peindre(p, r, r.height() / 2, apparenceDe(*this));
    p.setFont(policeCorpsGras());
    p.setPen(couleurBlanche.couleur(Apparence::claire));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, libelle_);
}

void BoutonPrincipalMac::changeEvent(QEvent* e) {
    QAbstractButton::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) update();
}

} // namespace kestrion
