/*
 * Shows a centred block of icon, title and instruction over a filled background, with a separate
 * hint near the bottom. The constructor builds the pieces, but the view itself has no layout:
 * `resizeEvent` places both by hand from their size hints.
 */
#include "Kestrion/interface/VueEcranPourAutreMac.h"

#include "Kestrion/interface/IconeApp.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/TexteTeinte.h"

#include <QPainter>
#include <QVBoxLayout>

namespace kestrion {

VueEcranPourAutreMac::VueEcranPourAutreMac(QWidget* parent) : QWidget(parent) {
    bloc_ = new QWidget(this);
    auto* v = new QVBoxLayout(bloc_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* icone = new IconeApp(96);
    icone->setFixedSize(96, 96);
    v->addWidget(icone, 0, Qt::AlignHCenter);
    v->addSpacing(24);
    v->addWidget(new TexteTeinte(QStringLiteral("Ready to be a screen"), policeGrandTitre(), couleurTexte), 0,
                 Qt::AlignHCenter);
    v->addSpacing(8);
    v->addWidget(new TexteTeinte(QStringLiteral("On your other Mac, open Kestrion and choose this Mac."), policeCorps(),
                                 couleurTexteSecondaire),
                 0, Qt::AlignHCenter);
    // A direct child of the view, not of the block, so that it keeps its distance from the bottom
    // edge whatever the block's height.
    indice_ = new TexteTeinte(QStringLiteral("Press Esc to stop"), policeLegende(), couleurTexteTertiaire, this);
}

void VueEcranPourAutreMac::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), couleurFondEcran.couleur(*this));
}

void VueEcranPourAutreMac::resizeEvent(QResizeEvent*) {
    // The block sits 22 points above the centre; the hint 49 points above the bottom edge.
    const QSize b = bloc_->sizeHint();
    // In a 1440 x 900 view, a 400 x 200 block lands at x = 520 and y = 350 - 22 = 328.
    bloc_->setGeometry((width() - b.width()) / 2, (height() - b.height()) / 2 - 22, b.width(), b.height());
    const QSize i = indice_->sizeHint();
    indice_->setGeometry((width() - i.width()) / 2, height() - 49 - i.height(), i.width(), i.height());
}

} // namespace kestrion
