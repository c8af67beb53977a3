/*
 * Tells light from dark by the lightness of the palette's window colour: below 0.5 is dark,
 * exactly 0.5 is light.
 */
#include "Kestrion/interface/Palette.h"

#include <QWidget>

namespace kestrion {

Apparence apparenceDe(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Apparence::sombre : Apparence::claire;
}

Apparence apparenceDe(const QWidget& w) { return apparenceDe(w.palette()); }

QColor CouleurDynamique::couleur(const QWidget& w) const { return couleur(apparenceDe(w)); }

} // namespace kestrion
