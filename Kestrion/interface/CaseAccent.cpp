/*
 * Paints a checkbox by hand: a rounded box centred vertically at the left edge, a tick on the
 * accent fill when checked, then the label after a fixed gap. sizeHint and paintEvent share the
 * two constants below, so the width asked for follows the place where the text is drawn.
 */
#include "Kestrion/interface/CaseAccent.h"

#include "Kestrion/interface/FormeContinue.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrion {

namespace {
constexpr int cote = 14;
constexpr int ecart = 6;
} // namespace

CaseAccent::CaseAccent(const QString& texte, QWidget* parent) : QCheckBox(texte, parent) {
    setCursor(Qt::PointingHandCursor);
}

QSize CaseAccent::sizeHint() const {
    const QFontMetrics m(font());
    return {cote + ecart + m.horizontalAdvance(text()) + 2, std::max(cote, m.height()) + 2};
}

void CaseAccent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel offset keeps the one-pixel outline on whole pixels: at height 20 the box runs
    // from y 3.5 to 16.5, so its stroke covers rows 3 to 16 without blurring.
    const QRectF boite(0.5, (height() - cote) / 2.0 + 0.5, cote - 1, cote - 1);
    const QPainterPath forme = rectangleContinu(boite, 3.5);
    if (isChecked()) {
        p.fillPath(forme, couleurAccent.couleur(*this));
        QPainterPath marque;
        marque.moveTo(boite.left() + 3.2, boite.center().y() + 0.2);
        marque.lineTo(boite.left() + 5.8, boite.bottom() - 3.4);
        marque.lineTo(boite.right() - 3.0, boite.top() + 3.4);
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(marque);
    } else {
        p.fillPath(forme, couleurCarte.couleur(*this));
        p.setPen(QPen(couleurFilet.couleur(*this), 1));
        p.drawPath(forme);
    }
    if (hasFocus()) {
        p.setPen(QPen(couleurAccent.couleur(*this), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rectangleContinu(boite.adjusted(-1.5, -1.5, 1.5, 1.5), 4.5));
    }
    p.setFont(font());
    p.setPen(couleurTexte.couleur(*this));
    p.drawText(QRectF(cote + ecart, 0, width() - cote - ecart, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace kestrion
