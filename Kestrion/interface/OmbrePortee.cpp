/*
 * Paints a blurred, coloured copy of a shape. peindreOmbre fills the shape into a transparent
 * image at the device's pixel ratio, lets boite blur the alpha alone, then gives each pixel the
 * shadow's colour. Only alpha survives from the black fill, so the colouring has to come after the
 * blur.
 */
#include "Kestrion/interface/OmbrePortee.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrion {

namespace {

// One box pass over the alpha channel, horizontally then vertically.
void boite(QImage& img, int rayon) {
    // A radius of 0 would average each pixel with itself alone.
    if (rayon < 1) return;
    const int w = img.width(), h = img.height();
    std::vector<int> ligne(std::max(w, h));
    auto passe = [&](bool horizontale) {
        const int n = horizontale ? w : h, m = horizontale ? h : w;
        for (int j = 0; j < m; ++j) {
            auto px = [&](int i) -> uchar& {
                // Byte 3 of a 4-byte ARGB32 pixel is its alpha on a little-endian machine.
                return horizontale ? img.scanLine(j)[i * 4 + 3] : img.scanLine(i)[j * 4 + 3];
            };
            // The sums read this copy, because px is overwritten as the window moves along.
            for (int i = 0; i < n; ++i) ligne[i] = px(i);
            int somme = 0;
            for (int i = -rayon; i <= rayon; ++i) somme += (i >= 0 && i < n) ? ligne[i] : 0;
            for (int i = 0; i < n; ++i) {
                px(i) = uchar(somme / (2 * rayon + 1));
                const int sort = i - rayon, entre = i + rayon + 1;
                if (sort >= 0) somme -= ligne[sort];
                if (entre < n) somme += ligne[entre];
            }
        }
    };
    passe(true);
    passe(false);
}

} // namespace

void peindreOmbre(QPainter& p, const QPainterPath& forme, const QColor& couleur, double flou, QPointF decalage) {
    if (couleur.alpha() == 0) return;
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const double marge = std::ceil(flou * 2 + 1);
    const QRectF cadre = forme.boundingRect().adjusted(-marge, -marge, marge, marge);
    QImage img((cadre.size() * dpr).toSize(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    {
        QPainter q(&img);
        q.setRenderHint(QPainter::Antialiasing);
        q.scale(dpr, dpr);
        q.translate(-cadre.topLeft());
        q.fillPath(forme, Qt::black);
    }
    // Three box passes of width w have the variance (w² - 1) / 4 of a Gaussian.
    const double sigma = flou / 2 * dpr;
    // With flou 10 at ratio 1, sigma is 5 and r is 4.52 rounded to 5; three passes spread 15
    // pixels, inside the margin of 21.
    const int r = int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    for (int i = 0; i < 3; ++i) boite(img, r);
    // Colour the blurred alpha.
    for (int y = 0; y < img.height(); ++y) {
        auto* px = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // The two alphas multiply: a blurred 128 under a colour alpha of 51 gives 25. ARGB32
            // is not premultiplied, so the colour itself stays unscaled.
            const int a = qAlpha(px[x]) * couleur.alpha() / 255;
            px[x] = qRgba(couleur.red(), couleur.green(), couleur.blue(), a);
        }
    }
    // Set only now, because q already scaled by dpr; set before the fill, the ratio would apply
    // twice.
    img.setDevicePixelRatio(dpr);
    p.drawImage(cadre.topLeft() + decalage, img);
}

} // namespace kestrion
