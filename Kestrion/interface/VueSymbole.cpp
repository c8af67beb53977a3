/*
 * Paints one named symbol in a frame of fixed size; the setters store a value and ask for a
 * repaint.
 */
#include "Kestrion/interface/VueSymbole.h"

#include <QEvent>
#include <QPainter>

namespace kestrion {

VueSymbole::VueSymbole(QString nom, double taillePolice, CouleurDynamique couleur, QSize cadre, Symboles::Poids poids,
                       QWidget* parent)
    : QWidget(parent), nom_(std::move(nom)), taille_(taillePolice), couleur_(couleur), poids_(poids) {
    setFixedSize(cadre);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VueSymbole::changerNom(QString nom) {
    if (nom == nom_) return;
    nom_ = std::move(nom);
    update();
}

void VueSymbole::changerCouleur(CouleurDynamique c) {
    couleur_ = c;
    update();
}

void VueSymbole::changerFond(std::optional<CouleurDynamique> fond) {
    fond_ = fond;
    update();
}

void VueSymbole::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (fond_) {
        p.setPen(Qt::NoPen);
        // The circle goes first so that the symbol lies on top. It follows rect(), so a frame that
        // is not square gives an ellipse.
        p.setBrush(fond_->couleur(*this));
        p.drawEllipse(QRectF(rect()));
    }
    Symboles::dessiner(p, nom_, QRectF(rect()), taille_, couleur_.couleur(*this), poids_);
}

void VueSymbole::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Colours are looked up while painting, so a new paint is all that a palette change needs.
    if (e->type() == QEvent::PaletteChange) update();
}

} // namespace kestrion
