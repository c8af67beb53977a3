/*
 * Draws a capsule button whose size follows its label. sizeHint() and paintEvent() must use the
 * same font and the same 12 points of padding per side, or a label would be cut at its preferred
 * width. A small button stays at that width; a large one stretches with its layout and elides the
 * label when short of room.
 */
#include "Kestrion/interface/BoutonGris.h"

#include "Kestrion/interface/FormeContinue.h"
#include "Kestrion/interface/Polices.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kestrion {

BoutonGris::BoutonGris(QString libelle, CouleurDynamique couleur, bool petit, QWidget* parent)
    : QAbstractButton(parent), libelle_(std::move(libelle)), couleur_(couleur), petit_(petit) {
    setAccessibleName(libelle_);
    setFocusPolicy(Qt::TabFocus);
    if (petit_) setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    else setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BoutonGris::changerLibelle(QString libelle) {
    libelle_ = std::move(libelle);
    setAccessibleName(libelle_);
    // The new label changes sizeHint(), so the layout must ask again; update() is still needed for
    // when the size stays the same.
    updateGeometry();
    update();
}

QSize BoutonGris::sizeHint() const {
    const double l = QFontMetricsF(policeCorpsGras()).horizontalAdvance(libelle_);
    // Rounded up so that the text fits: an advance of 51.3 gives 52 + 24 = 76, which leaves 52 for
    // the label once painted.
    return {int(std::ceil(l)) + 24, petit_ ? 28 : 36};
}

QSize BoutonGris::minimumSizeHint() const {
    // A full-width button truncates its label instead of growing.
    return petit_ ? sizeHint() : QSize(24, 36);
}

void BoutonGris::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before any drawing, so the fill and the label fade together while the button is down.
    p.setOpacity(opacite());
    const QRectF r(rect());
    p.fillPath(capsuleContinue(r), couleurRemplissage.couleur(*this));
    p.setFont(policeCorpsGras());
    p.setPen(couleur_.couleur(*this));
    const QRectF zone = r.adjusted(12, 0, -12, 0);
    const QString texte = QFontMetricsF(policeCorpsGras()).elidedText(libelle_, Qt::ElideRight, zone.width());
    p.drawText(zone, Qt::AlignCenter | Qt::TextSingleLine, texte);
}

void BoutonGris::changeEvent(QEvent* e) {
    QAbstractButton::changeEvent(e);
    // Colours are resolved while painting, so a repaint is enough to pick up the new palette.
    if (e->type() == QEvent::PaletteChange) update();
}

} // namespace kestrion
