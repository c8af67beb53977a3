/*
 * Draws small named symbols from vector code. A name is looked up in a fixed table, whose entry
 * gives the symbol's size and its drawing function. That function receives a painter already
 * centred and scaled to the text size, and works in opaque colour on a private layer, so it may
 * cut or erase freely. The finished layer is then laid on the caller's painter with the colour's
 * opacity. The name list, the size query and the drawing read the same table, so they agree on
 * which symbols exist.
 */
#include "Kestrion/interface/Symboles.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <array>
#include <cmath>
#include <numbers>

namespace kestrion {

namespace {

// Coordinates are in units of the text size, centred on the symbol's middle.
struct Trace {
    QPainter& p;
    double trait; // line width in units
    QColor couleur;

    QPen stylo() const {
        QPen s(couleur, trait, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        return s;
    }
    void ligne(QPointF a, QPointF b) const {
        p.setPen(stylo());
        p.setBrush(Qt::NoBrush);
        p.drawLine(a, b);
    }
    void contour(const QPainterPath& c) const {
        p.setPen(stylo());
        p.setBrush(Qt::NoBrush);
        p.drawPath(c);
    }
    void remplir(const QPainterPath& c) const {
        p.setPen(Qt::NoPen);
        p.setBrush(couleur);
        p.drawPath(c);
    }
};

QPainterPath arrondi(QRectF r, double rayon) {
    QPainterPath c;
    c.addRoundedRect(r, rayon, rayon);
    return c;
}

QPainterPath cercle(QPointF centre, double rayon) {
    QPainterPath c;
    c.addEllipse(centre, rayon, rayon);
    return c;
}

// Angles follow Qt: degrees from three o'clock, positive counter-clockwise on screen.
QPainterPath arc(QPointF centre, double rayon, double debutDeg, double etendueDeg) {
    QPainterPath c;
    const QRectF r(centre.x() - rayon, centre.y() - rayon, 2 * rayon, 2 * rayon);
    // Without this move, arcTo would first draw a line from the path's origin to the start of the
    // arc.
    c.arcMoveTo(r, debutDeg);
    c.arcTo(r, debutDeg, etendueDeg);
    return c;
}

// Boolean operations flatten curves at a fixed tolerance: run them on a scaled copy,
// or unit-sized circles come out as polygons.
QPainterPath moins(const QPainterPath& a, const QPainterPath& b) {
    const QTransform grand = QTransform::fromScale(1000, 1000);
    const QTransform petit = QTransform::fromScale(0.001, 0.001);
    return petit.map(grand.map(a).subtracted(grand.map(b)));
}

QPainterPath plus(const QPainterPath& a, const QPainterPath& b) {
    const QTransform grand = QTransform::fromScale(1000, 1000);
    const QTransform petit = QTransform::fromScale(0.001, 0.001);
    return petit.map(grand.map(a).united(grand.map(b)).simplified());
}

// A thick line as a fill shape, for cut-outs.
QPainterPath barre(QPointF a, QPointF b, double largeur) {
    QPainterPath c;
    c.moveTo(a);
    c.lineTo(b);
    QPainterPathStroker s;
    s.setWidth(largeur);
    s.setCapStyle(Qt::RoundCap);
    s.setJoinStyle(Qt::RoundJoin);
    return s.createStroke(c);
}

void ellipsis(const Trace& t) {
    // The radius follows the line weight, so dots thicken with the strokes: about 0.117 for a line
    // of 0.085 and 0.123 for 0.115.
    for (double x : {-0.36, 0.0, 0.36}) t.remplir(cercle({x, 0}, 0.1 + t.trait * 0.2));
}

void xmark(const Trace& t) {
    t.ligne({-0.32, -0.32}, {0.32, 0.32});
    t.ligne({0.32, -0.32}, {-0.32, 0.32});
}

void iphone(const Trace& t) {
    t.contour(arrondi(QRectF(-0.3, -0.52, 0.6, 1.04), 0.13));
    t.ligne({-0.08, -0.38}, {0.08, -0.38});
}

void ipadPaysage(const Trace& t) {
    t.contour(arrondi(QRectF(-0.64, -0.46, 1.28, 0.92), 0.1));
    t.remplir(cercle({-0.53, 0}, 0.035 + t.trait * 0.2));
}

void wifi(const Trace& t) {
    const QPointF base(0, 0.36);
    // From 48 degrees over 84 ends at 132, so each arc is symmetric about straight up (90). All
    // share the dot's centre.
    for (double r : {0.3, 0.56, 0.82}) t.contour(arc(base, r, 48, 84));
    t.remplir(cercle(base, 0.08 + t.trait * 0.3));
}

void cableConnecteur(const Trace& t) {
    t.contour(arrondi(QRectF(-0.26, -0.22, 0.52, 0.42), 0.08));
    t.ligne({-0.12, -0.22}, {-0.12, -0.5});
    t.ligne({0.12, -0.22}, {0.12, -0.5});
    t.ligne({0, 0.2}, {0, 0.56});
}

void hautParleurOndes(const Trace& t) {
    QPainterPath corps;
    corps.moveTo(-0.62, -0.16);
    corps.lineTo(-0.44, -0.16);
    corps.lineTo(-0.16, -0.42);
    corps.lineTo(-0.16, 0.42);
    corps.lineTo(-0.44, 0.16);
    corps.lineTo(-0.62, 0.16);
    corps.closeSubpath();
    t.remplir(corps);
    // Centred on three o'clock, from -45 to 45 degrees, so the waves open to the right of the
    // cone.
    t.contour(arc({-0.16, 0}, 0.3, -45, 90));
    t.contour(arc({-0.16, 0}, 0.56, -48, 96));
}

void exclamationTriangle(const Trace& t) {
    QPainterPath tri;
    tri.moveTo(0, -0.5);
    tri.lineTo(0.58, 0.5);
    tri.lineTo(-0.58, 0.5);
    tri.closeSubpath();
    // Round the corners by stroking the triangle with the fill.
    QPainterPathStroker s;
    s.setWidth(0.12);
    s.setJoinStyle(Qt::RoundJoin);
    // The stroke adds 0.06 outside the edges, moving the base from 0.5 to 0.56. The mark is cut
    // after this union and stays transparent, letting the background show through.
    QPainterPath forme = plus(tri, s.createStroke(tri));
    forme = moins(forme, barre({0, -0.18}, {0, 0.14}, 0.13));
    forme = moins(forme, cercle({0, 0.32}, 0.075));
    t.remplir(forme);
}

void checkmarkCercle(const Trace& t) {
    QPainterPath forme = cercle({0, 0}, 0.54);
    QPainterPath coche;
    coche.moveTo(-0.24, 0.02);
    coche.lineTo(-0.07, 0.2);
    coche.lineTo(0.25, -0.2);
    QPainterPathStroker s;
    // The tick is a gap in the disc, so a heavier weight widens the gap: 0.1425 at a line of
    // 0.085, 0.1575 at 0.115.
    s.setWidth(0.1 + t.trait * 0.5);
    s.setCapStyle(Qt::RoundCap);
    s.setJoinStyle(Qt::RoundJoin);
    t.remplir(moins(forme, s.createStroke(coche)));
}

void ordinateurPortable(const Trace& t) {
    t.contour(arrondi(QRectF(-0.52, -0.42, 1.04, 0.68), 0.07));
    t.ligne({-0.7, 0.42}, {0.7, 0.42});
}

void ordinateurBureau(const Trace& t) {
    t.contour(arrondi(QRectF(-0.62, -0.48, 1.24, 0.78), 0.07));
    t.ligne({-0.62, 0.14}, {0.62, 0.14});
    t.ligne({0, 0.3}, {0, 0.48});
    t.ligne({-0.22, 0.5}, {0.22, 0.5});
}

void engrenage(const Trace& t) {
    QPainterPath roue;
    const int dents = 8;
    const double ext = 0.54, inte = 0.42;
    // Four points a tooth, 11.25 degrees apart: two on the outer radius, two on the inner. The
    // half-step shift puts the first two at -5.625 and 5.625 degrees, centring that tooth on the
    // horizontal axis.
    for (int i = 0; i < dents * 4; ++i) {
        const double a = (i - 0.5) * std::numbers::pi * 2 / (dents * 4);
        const double r = (i % 4 == 0 || i % 4 == 1) ? ext : inte;
        const QPointF pt(r * std::cos(a), r * std::sin(a));
        if (i == 0) roue.moveTo(pt);
        else roue.lineTo(pt);
    }
    roue.closeSubpath();
    t.contour(roue);
    t.contour(cercle({0, 0}, 0.17));
}

void ecran(const Trace& t) {
    t.contour(arrondi(QRectF(-0.62, -0.46, 1.24, 0.76), 0.08));
    t.ligne({0, 0.3}, {0, 0.46});
    t.ligne({-0.24, 0.48}, {0.24, 0.48});
}

void rectanglesSuperposes(const Trace& t) {
    t.contour(arrondi(QRectF(-0.58, -0.44, 0.86, 0.62), 0.08));
    QPainterPath devant = arrondi(QRectF(-0.28, -0.16, 0.86, 0.62), 0.08);
    // The front rectangle hides the back one where they cross.
    t.p.setPen(Qt::NoPen);
    // Clear makes the covered pixels transparent whatever the brush colour. It relies on the
    // private layer: straight on a widget's painter it would erase the background too.
    t.p.setCompositionMode(QPainter::CompositionMode_Clear);
    t.p.setBrush(Qt::black);
    t.p.drawPath(devant);
    // Must be set back before the outline, or the outline would erase as well.
    t.p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    t.contour(devant);
}

void infoCercle(const Trace& t) {
    t.contour(cercle({0, 0}, 0.5));
    t.remplir(cercle({0, -0.22}, 0.06 + t.trait * 0.15));
    t.ligne({0, -0.04}, {0, 0.27});
}

// The size fixes the layer the symbol is drawn on, so a drawing that reaches past it, measured
// from the centre, is cut off beyond a margin of about a pixel.
struct Entree {
    const char16_t* nom;
    double largeur, hauteur; // in units of the text size
    void (*dessin)(const Trace&);
};

// The count is part of the type: raise it with each added entry. Too small does not compile; too
// large leaves trailing entries with a null name and a null function.
constexpr std::array<Entree, 15> registre{{
    {u"ellipsis", 1.0, 0.3, ellipsis},
    {u"xmark", 0.8, 0.8, xmark},
    {u"iphone", 0.7, 1.1, iphone},
    {u"ipad.landscape", 1.4, 1.0, ipadPaysage},
    {u"wifi", 1.3, 1.0, wifi},
    {u"cable.connector", 0.7, 1.2, cableConnecteur},
    {u"speaker.wave.2", 1.3, 1.0, hautParleurOndes},
    {u"exclamationmark.triangle.fill", 1.25, 1.1, exclamationTriangle},
    {u"checkmark.circle.fill", 1.15, 1.15, checkmarkCercle},
    {u"laptopcomputer", 1.5, 1.0, ordinateurPortable},
    {u"desktopcomputer", 1.35, 1.1, ordinateurBureau},
    {u"gearshape", 1.15, 1.15, engrenage},
    {u"display", 1.35, 1.05, ecran},
    {u"rectangle.on.rectangle", 1.3, 1.0, rectanglesSuperposes},
    {u"info.circle", 1.15, 1.15, infoCercle},
}};

// Exact, case-sensitive match. The pointer stays valid for the whole run, as the table is static.
const Entree* trouver(QStringView nom) {
    for (const Entree& e : registre)
        if (nom == QStringView(e.nom)) return &e;
    return nullptr;
}

} // namespace

bool Symboles::existe(QStringView nom) { return trouver(nom) != nullptr; }

QStringList Symboles::noms() {
    QStringList l;
    for (const Entree& e : registre) l << QString::fromUtf16(e.nom);
    return l;
}

// An unknown name gives a default QSizeF, which is invalid (-1 by -1), not zero.
QSizeF Symboles::taille(QStringView nom, double taillePolice) {
    const Entree* e = trouver(nom);
    return e ? QSizeF(e->largeur * taillePolice, e->hauteur * taillePolice) : QSizeF();
}

// Only the centre of cadre is used: the symbol is neither scaled nor clipped to it, its size
// coming from taillePolice alone.
bool Symboles::dessiner(QPainter& p, QStringView nom, const QRectF& cadre, double taillePolice, const QColor& couleur,
                        Poids poids) {
    const Entree* e = trouver(nom);
    if (!e) return false;
    // Symbols that hide part of themselves (a cut-out, an overlap) are drawn on a
    // layer of their own, then laid on the painter at the colour's opacity.
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSizeF t = taille(nom, taillePolice);
    // Two extra pixels leave room for rounding and soft edges. "wifi" at size 16 and ratio 2 is
    // 41.6 by 32 pixels, rounded to 42 by 32, so the layer is 44 by 34.
    QImage calque((t * dpr).toSize() + QSize(2, 2), QImage::Format_ARGB32_Premultiplied);
    calque.fill(Qt::transparent);
    {
        // Lives in its own block so that painting on the layer has ended before the layer is
        // drawn.
        QPainter q(&calque);
        q.setRenderHint(QPainter::Antialiasing);
        q.translate(calque.width() / 2.0, calque.height() / 2.0);
        q.scale(taillePolice * dpr, taillePolice * dpr);
        // Opaque here, so parts that overlap, such as a stand meeting its frame, do not show
        // darker in a translucent colour.
        QColor opaque = couleur;
        opaque.setAlphaF(1);
        const double trait = poids == Poids::semigras ? 0.115 : 0.085;
        e->dessin(Trace{q, trait, opaque});
    }
    // Set only after painting: q worked in raw pixels and its scale already includes the ratio,
    // which would otherwise count twice.
    calque.setDevicePixelRatio(dpr);
    p.save();
    // Multiplied with the opacity already set: a painter at 0.5 and a colour at 0.3 give 0.15.
    p.setOpacity(p.opacity() * couleur.alphaF());
    const QSizeF logique(calque.width() / dpr, calque.height() / dpr);
    p.drawImage(QPointF(cadre.center().x() - logique.width() / 2, cadre.center().y() - logique.height() / 2), calque);
    p.restore();
    return true;
}

} // namespace kestrion
