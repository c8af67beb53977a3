/*
 * Turns a sign's name into a tinted icon in two stages. gabarit() finds the drawing for the name
 * and renders it in black on a transparent image, then teinter() swaps the colour and keeps the
 * coverage. icone() runs both at each of its sizes, and teintePourFond() gives a colour suited to
 * the surroundings. Nothing is kept between calls.
 */
#include "Kestrion/interface/ImagesSigne.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kestrion {

namespace {

enum class Forme { repos, session, probleme };

// The match is exact, including case. A new sign needs an entry here, a case in dessiner() and a
// name in noms().
std::optional<Forme> formeDe(QStringView nom) {
    if (nom == u"signe-repos-template") return Forme::repos;
    if (nom == u"signe-session-template") return Forme::session;
    if (nom == u"signe-probleme-template") return Forme::probleme;
    return std::nullopt;
}

// Drawn on an 18-unit square: a screen seen in landscape; in session its face is
// lit with a picture on it; with a problem it carries a mark.
void dessiner(QPainter& p, Forme f) {
    p.setRenderHint(QPainter::Antialiasing);
    const QColor noir(0, 0, 0);
    // Half the pen, 0.8, falls outside the frame's path, so the outline spans 1.0 to 17.0 across
    // and stays within the 18 units.
    QPen trait(noir, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPainterPath cadre;
    cadre.addRoundedRect(QRectF(1.8, 4.0, 14.4, 10.4), 1.8, 1.8);
    switch (f) {
    case Forme::repos: {
        p.setPen(trait);
        p.setBrush(Qt::NoBrush);
        p.drawPath(cadre);
        p.setPen(Qt::NoPen);
        p.setBrush(noir);
        p.drawEllipse(QPointF(3.6, 9.2), 0.55, 0.55);
        break;
    }
    case Forme::session: {
        p.setPen(Qt::NoPen);
        p.setBrush(noir);
        const QPainterPath& face = cadre;
        // The picture cut out of the lit face: a hill and a sun.
        QPainterPath image;
        image.moveTo(4.4, 12.4);
        image.lineTo(8.0, 8.2);
        image.lineTo(10.4, 10.6);
        image.lineTo(11.8, 9.4);
        image.lineTo(14.0, 12.4);
        image.closeSubpath();
        image.addEllipse(QPointF(12.2, 6.6), 1.1, 1.1);
        // The hill and sun are real holes, not paint in another colour: tinting gives every
        // covered pixel the same colour, so only transparency can set the picture apart.
        p.drawPath(face.subtracted(image));
        break;
    }
    case Forme::probleme: {
        p.setPen(trait);
        p.setBrush(Qt::NoBrush);
        p.drawPath(cadre);
        p.setPen(QPen(noir, 1.9, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9, 6.6), QPointF(9, 10.0));
        p.setPen(Qt::NoPen);
        p.setBrush(noir);
        p.drawEllipse(QPointF(9, 12.2), 1.0, 1.0);
        break;
    }
    }
}

} // namespace

std::optional<QImage> ImagesSigne::gabarit(QStringView nomRessource, int cotePixels) {
    const auto f = formeDe(nomRessource);
    if (!f || cotePixels <= 0) return std::nullopt;
    QImage img(cotePixels, cotePixels, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Strokes scale with the image: at 36 pixels the factor is 2 and the 1.6 pen becomes 3.2
    // pixels wide.
    p.scale(cotePixels / 18.0, cotePixels / 18.0);
    dessiner(p, *f);
    return img;
}

QImage ImagesSigne::teinter(const QImage& gabarit, const QColor& couleur) {
    // Painting on this image detaches it from the template, which stays as it was even when no
    // conversion was needed.
    QImage img = gabarit.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    // SourceIn multiplies the fill by the alpha already present: an edge pixel at alpha 128 filled
    // with opaque red becomes red at alpha 128, and empty pixels stay empty.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(img.rect(), couleur);
    return img;
}

QIcon ImagesSigne::icone(QStringView nomRessource, const QColor& couleur) {
    QIcon icone;
    for (int cote : {16, 22, 24, 32, 48, 64}) {
        const auto g = gabarit(nomRessource, cote);
        // An unknown name already fails at the first size, so the result is an icon without
        // images, not a partial set.
        if (!g) return {};
        icone.addPixmap(QPixmap::fromImage(teinter(*g, couleur)));
    }
    return icone;
}

QColor ImagesSigne::teintePourFond(const QImage& autour, QSize icone) {
    // With surroundings of 40 by 24 and an icon of 22 by 22, the skipped block starts at (9, 1)
    // and covers columns 9 to 30 and rows 1 to 22.
    const QRect milieu(QPoint((autour.width() - icone.width()) / 2, (autour.height() - icone.height()) / 2), icone);
    double somme = 0;
    int n = 0;
    for (int y = 0; y < autour.height(); ++y)
        for (int x = 0; x < autour.width(); ++x) {
            if (milieu.contains(x, y)) continue; // our own icon
            somme += autour.pixelColor(x, y).lightnessF();
            ++n;
        }
    // Reached when the picture is empty or the icon covers all of it; it also avoids a division by
    // zero.
    if (n == 0) return Qt::white;
    // A mean lightness of 0.3 gives white; exactly 0.5 counts as light and gives black.
    return somme / n < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
}

QStringList ImagesSigne::noms() {
    return {QStringLiteral("signe-repos-template"), QStringLiteral("signe-session-template"),
            QStringLiteral("signe-probleme-template")};
}

} // namespace kestrion
