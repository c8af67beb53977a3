/*
 * Replaces QPushButton's drawing with a rounded fill, a focus ring and a centred label, while
 * keeping Qt's own text and click handling. The width is measured in the font used to paint.
 */
#include "Kestrion/interface/BoutonReglage.h"

#include "Kestrion/interface/FormeContinue.h"
#include "Kestrion/interface/Palette.h"
#include "Kestrion/interface/Polices.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kestrion {

BoutonReglage::BoutonReglage(const QString& libelle, QWidget* parent) : QPushButton(libelle, parent) {
    // In a dialog, an auto-default button can be pressed by Enter while the focus is elsewhere.
    setAutoDefault(false);
    setFlat(true);
    setFont(policeCorps());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BoutonReglage::sizeHint() const {
    const double l = QFontMetricsF(policeCorps()).horizontalAdvance(text());
    return {int(std::ceil(l)) + 2 * marge, hauteur};
}

void BoutonReglage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Disabled is tested first, so it wins over pressed.
    p.setOpacity(!isEnabled() ? 0.4 : isDown() ? 0.7 : 1.0);
    const QRectF r(rect());
    p.fillPath(rectangleContinu(r, 8), couleurRemplissage.couleur(*this));
    if (hasFocus()) {
        p.setPen(QPen(couleurAccent.couleur(*this), 2));
        // The 2 wide pen straddles its path: moving the path in by 1 keeps the whole stroke inside
        // the widget, and the radius drops from 8 to 7 to follow the fill's edge.
        p.drawPath(rectangleContinu(r.adjusted(1, 1, -1, -1), 7));
    }
    p.setFont(policeCorps());
    p.setPen(couleurTexte.couleur(*this));
    p.drawText(r.adjusted(marge, 0, -marge, 0), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void BoutonReglage::changeEvent(QEvent* e) {
    QPushButton::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) update();
}

} // namespace kestrion
