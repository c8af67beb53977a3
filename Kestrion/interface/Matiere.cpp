#include "Kestrion/interface/Matiere.h"

#include "Kestrion/interface/FormeContinue.h"
#include "Kestrion/interface/Palette.h"

#include <QBitmap>
#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrion {

namespace {

// The menu material's tone, in place of the platform's blurred vibrancy.
constexpr CouleurDynamique couleurMatiere{{246, 246, 246, 0.96}, {38, 38, 40, 0.95}};

} // namespace

Matiere::Matiere(QWidget* contenu, double rayon, QWidget* parent) : QWidget(parent), contenu_(contenu), rayon_(rayon) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    if (contenu_) remplir(contenu_, this);
}

Matiere* fabriquerMatiere(QWidget* contenu, double rayon) { return new Matiere(contenu, rayon); }

QImage Matiere::masque(double rayon) {
    const int r = std::max(0, int(std::lround(rayon)));
    QImage img(2 * r + 1, 2 * r + 1, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(rectangleContinu(QRectF(0, 0, img.width(), img.height()), r), Qt::black);
    return img;
}

QRegion Matiere::regionMasque(QSize taille, double rayon) {
    const QImage petit = masque(rayon);
    const int r = (petit.width() - 1) / 2;
    QImage grand(taille, QImage::Format_ARGB32);
    grand.fill(Qt::transparent);
    {
        QPainter p(&grand);
        const int w = taille.width(), h = taille.height();
        const int cx = std::min(r, w / 2), cy = std::min(r, h / 2);
        const int mw = std::max(0, w - 2 * cx), mh = std::max(0, h - 2 * cy);
        // Nine pieces: corners as drawn, edges and middle stretched from the 1-point row and column.
        const int sx[3] = {0, r, r + 1}, sw[3] = {cx, 1, cx};
        const int sy[3] = {0, r, r + 1}, sh[3] = {cy, 1, cy};
        const int dx[3] = {0, cx, cx + mw}, dw[3] = {cx, mw, cx};
        const int dy[3] = {0, cy, cy + mh}, dh[3] = {cy, mh, cy};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                if (dw[i] <= 0 || dh[j] <= 0) continue;
                const int srcX = i == 2 ? petit.width() - cx : sx[i];
                const int srcY = j == 2 ? petit.height() - cy : sy[j];
                p.drawImage(QRect(dx[i], dy[j], dw[i], dh[j]), petit, QRect(srcX, srcY, sw[i], sh[j]));
            }
    }
    // Pixels at least half covered belong to the window.
    QImage bits(taille, QImage::Format_MonoLSB);
    bits.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    bits.fill(0);
    for (int y = 0; y < taille.height(); ++y) {
        const auto* px = reinterpret_cast<const QRgb*>(grand.constScanLine(y));
        for (int x = 0; x < taille.width(); ++x)
            if (qAlpha(px[x]) >= 128) bits.setPixel(x, y, 1);
    }
    return QRegion(QBitmap::fromImage(bits));
}

void Matiere::remplir(QWidget* interieur, QWidget* conteneur) {
    auto* l = new QVBoxLayout(conteneur);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(interieur);
}

void Matiere::couperLaFenetre(bool oui) {
    couperFenetre_ = oui;
    couper();
}

void Matiere::couper() {
    QWidget* fenetre = window();
    if (!couperFenetre_) {
        fenetre->clearMask();
        return;
    }
    const QPoint ici = fenetre == this ? QPoint() : mapTo(fenetre, QPoint());
    fenetre->setMask(regionMasque(size(), rayon_).translated(ici));
}

bool Matiere::formeArrondie() const { return window()->testAttribute(Qt::WA_TranslucentBackground); }

void Matiere::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!formeArrondie()) {
        // Inside an opaque window the frame is the window manager's: a cleared corner
        // would show as black, so the material fills the whole rectangle.
        p.fillRect(rect(), couleurMatiere.couleur(*this));
        return;
    }
    if (couperFenetre_) {
        // Without a compositor the window's alpha is not shown: the shape cuts the
        // corners, and an opaque fill leaves no dark edge along the cut.
        QColor c = couleurMatiere.couleur(*this);
        c.setAlpha(255);
        p.fillRect(rect(), c);
        return;
    }
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.fillPath(rectangleContinu(QRectF(rect()), rayon_), couleurMatiere.couleur(*this));
}

void Matiere::resizeEvent(QResizeEvent*) {
    if (couperFenetre_) couper();
}

void Matiere::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) update();
}

} // namespace kestrion
