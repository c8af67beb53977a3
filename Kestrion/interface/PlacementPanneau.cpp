/*
 * Computes the panel's rectangle from the icon's, or from a one-pixel square at the pointer when
 * the icon is absent or empty. Only the height shrinks to fit; the width is kept.
 */
#include "Kestrion/interface/PlacementPanneau.h"

#include <algorithm>
#include <cmath>

namespace kestrion {

QRect PlacementPanneau::placer(QSize taille, std::optional<QRect> icone, QPoint pointeur, const QRect& ecran) {
    const QRect r = icone && icone->isValid() && !icone->isEmpty() ? *icone : QRect(pointeur, QSize(1, 1));
    const int w = taille.width();
    int h = taille.height();
    const int gauche = ecran.x(), droite = ecran.x() + ecran.width();
    const int haut = ecran.y(), bas = ecran.y() + ecran.height();

    int x = int(std::lround(r.x() + r.width() / 2.0 - w / 2.0));
    if (x <= gauche + marge) x = gauche + marge;
    // Applied last: on a screen narrower than the panel, the right-hand limit wins.
    x = std::min(x, droite - marge - w);

    const bool enBas = r.y() + r.height() / 2.0 > haut + ecran.height() / 2.0;
    int y = 0;
    if (!enBas) {
        y = r.y() + r.height() + ecart;
        h = std::max(0, std::min(h, bas - marge - y));
    } else {
        // Settled before y, since the top edge is measured upward: icon top 1040 and h 600 give y
        // = 434.
        h = std::max(0, std::min(h, r.y() - ecart - (haut + marge)));
        y = r.y() - ecart - h;
    }
    return {x, y, w, h};
}

} // namespace kestrion
