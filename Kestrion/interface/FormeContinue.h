#pragma once
// Rounded rectangles with continuous corners: the curve leaves each edge gradually
// instead of meeting it in a circular arc. The one helper every shape of the look uses.
#include <QPainterPath>
#include <QRectF>

namespace kestrion {

QPainterPath rectangleContinu(const QRectF& rect, double rayon);
QPainterPath capsuleContinue(const QRectF& rect);

} // namespace kestrion
