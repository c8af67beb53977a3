#include "Kestrion/interface/FormeContinue.h"

#include <algorithm>

namespace kestrion {

namespace {

// One corner is a single cubic from the edge point at distance p from the corner to
// the other edge point. p = 1.528 r spreads the bend along the edges; where that does
// not fit (capsules), p shrinks to the half side and the curve becomes the circular
// arc. The control distance keeps the curve's middle where a squircle of radius r has it.
struct Coin {
    double p; // distance of the end points from the corner
    double a; // distance of the control points from the corner
};

Coin coinPour(double rayon, double demiCote) {
    if (rayon <= 0) return {0, 0};
    const double r = std::min(rayon, demiCote);
    const double p = std::min(1.528 * r, demiCote);
    const double etendue = (p - r) / (0.528 * r);          // 0: arc, 1: full continuous corner
    const double milieu = (0.2929 + 0.0071 * etendue) * r; // corner-to-curve distance at 45°
    return {p, (milieu - 0.125 * p) / 0.375};
}

} // namespace

QPainterPath rectangleContinu(const QRectF& rect, double rayon) {
    QPainterPath path;
    const double demi = std::min(rect.width(), rect.height()) / 2;
    const Coin c = coinPour(rayon, demi);
    const double l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    if (c.p <= 0) {
        path.addRect(rect);
        return path;
    }
    path.moveTo(l + c.p, t);
    path.lineTo(r - c.p, t);
    path.cubicTo(r - c.a, t, r, t + c.a, r, t + c.p);
    path.lineTo(r, b - c.p);
    path.cubicTo(r, b - c.a, r - c.a, b, r - c.p, b);
    path.lineTo(l + c.p, b);
    path.cubicTo(l + c.a, b, l, b - c.a, l, b - c.p);
    path.lineTo(l, t + c.p);
    path.cubicTo(l, t + c.a, l + c.a, t, l + c.p, t);
    path.closeSubpath();
    return path;
}

QPainterPath capsuleContinue(const QRectF& rect) {
    return rectangleContinu(rect, std::min(rect.width(), rect.height()) / 2);
}

} // namespace kestrion
