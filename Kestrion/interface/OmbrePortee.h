#pragma once
// Drop shadows painted by the program: the shape is filled into an image, blurred by
// three box passes (close to a Gaussian of sigma = radius / 2) and drawn offset. An
// approximation of the platform's shadow; it stays inside what the painter may reach.
#include <QColor>
#include <QPainterPath>
#include <QPointF>

class QPainter;

namespace kestrion {

void peindreOmbre(QPainter& p, const QPainterPath& forme, const QColor& couleur, double flou, QPointF decalage);

} // namespace kestrion
