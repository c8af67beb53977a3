/*
 * Draws a sign's template image tinted with the text colour, in a widget fixed at 16 by 16, or at
 * zero size when there is no image.
 */
#include "Kestrion/interface/SigneDansLeTexte.h"

#include "Kestrion/interface/ImagesSigne.h"
#include "Kestrion/interface/Palette.h"

#include <QEvent>
#include <QPainter>

namespace kestrion {

SigneDansLeTexte::SigneDansLeTexte(Signe signe, QWidget* parent) : QWidget(parent), signe_(signe) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SigneDansLeTexte::changerSigne(Signe signe) {
    signe_ = signe;
    // The new sign may lack an image where the old one had it, so the size is fixed again.
    setFixedSize(sizeHint());
    update();
}

bool SigneDansLeTexte::aUneImage() const {
    return ImagesSigne::gabarit(QString::fromStdString(nomImage(signe_)), 16).has_value();
}

QSize SigneDansLeTexte::sizeHint() const { return aUneImage() ? QSize(16, 16) : QSize(0, 0); }

void SigneDansLeTexte::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    // Asked for in device pixels: a ratio of 1.5 requests 24, drawn over 16 logical units.
    const auto gabarit = ImagesSigne::gabarit(QString::fromStdString(nomImage(signe_)), int(16 * dpr));
    if (!gabarit) return;
    QImage image = ImagesSigne::teinter(*gabarit, couleurTexte.couleur(*this));
    image.setDevicePixelRatio(dpr);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, 16, 16), image);
}

void SigneDansLeTexte::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // The tint is computed at paint time, so repainting is enough.
    if (e->type() == QEvent::PaletteChange) update();
}

} // namespace kestrion
