/*
 * Paints a symbol on a disc and limits clicks to that disc. The static peindre() needs no button,
 * only a painter, a frame and an appearance; paintEvent() passes it the widget's own. Painting and
 * hit testing both take their size from diametre(), so the two circles match.
 */
#include "Kestrion/interface/BoutonRond.h"

#include "Kestrion/interface/Symboles.h"

#include <QEvent>
#include <QPainter>

namespace kestrion {

BoutonRond::BoutonRond(QString symbole, Taille taille, QString libelle, QWidget* parent)
    : QAbstractButton(parent), symbole_(std::move(symbole)), taille_(taille), libelle_(std::move(libelle)) {
    setFixedSize(diametre(taille_), diametre(taille_));
    setAccessibleName(libelle_);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
}

void BoutonRond::changerLibelle(QString libelle) {
    libelle_ = std::move(libelle);
    setAccessibleName(libelle_);
}

const CouleurDynamique& BoutonRond::couleurSymbole(Taille t) {
    return t == Taille::enTete ? couleurTexte : couleurTexteSecondaire;
}

void BoutonRond::peindre(QPainter& p, const QRectF& cadre, const QString& symbole, Taille t, Apparence a) {
    // The painter belongs to the caller, who gets its pen, brush and hints back unchanged.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double d = diametre(t);
    // Centred in the frame, whatever its size: a 24 disc in a 40 by 40 frame at the origin starts
    // at (8, 8).
    const QRectF disque(cadre.center().x() - d / 2, cadre.center().y() - d / 2, d, d);
    p.setPen(Qt::NoPen);
    p.setBrush(couleurRemplissage.couleur(a));
    p.drawEllipse(disque);
    Symboles::dessiner(p, symbole, disque, tailleSymbole(t), couleurSymbole(t).couleur(a), Symboles::Poids::semigras);
    p.restore();
}

QSize BoutonRond::sizeHint() const { return {diametre(taille_), diametre(taille_)}; }

void BoutonRond::paintEvent(QPaintEvent*) {
    QPainter p(this);
    peindre(p, QRectF(rect()), symbole_, taille_, apparenceDe(*this));
}

bool BoutonRond::hitButton(const QPoint& pos) const {
    // Measures from the middle of the pixel, hence the 0.5. With a diameter of 28, (4, 4) gives
    // 9.5² + 9.5² = 180.5, within 14² = 196, while (3, 3) gives 220.5 and misses.
    const QPointF d = QPointF(pos) + QPointF(0.5, 0.5) - QRectF(rect()).center();
    const double r = diametre(taille_) / 2.0;
    return d.x() * d.x() + d.y() * d.y() <= r * r;
}

void BoutonRond::changeEvent(QEvent* e) {
    QAbstractButton::changeEvent(e);
    // Colours are looked up at each paint, so a repaint is enough.
    if (e->type() == QEvent::PaletteChange) update();
}

} // namespace kestrion
