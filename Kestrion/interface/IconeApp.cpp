/*
 * Draws the program's icon from vector shapes in a 1024-unit space and delivers it as an image or
 * as a widget. With a parent, the widget paints nothing itself: a sibling overlay carries the
 * whole square, and event() calls placer() to move, show or hide it along with the widget. Without
 * one, paintEvent() draws straight into the frame. All these routes share dessinerIcone().
 */
#include "Kestrion/interface/IconeApp.h"

#include "Kestrion/interface/FormeContinue.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrion {

namespace {

// The caller must first scale the painter by side / 1024. Nothing is painted outside the body, so
// the 100-unit margin keeps what was there, and the painter's pen and brush are left changed.
void dessinerIcone(QPainter& p) {
    // In 1024 units; the body is the 824-unit square in the middle.
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF corps(100, 100, 824, 824);
    const QPainterPath forme = rectangleContinu(corps, 185);
    QLinearGradient fond(corps.topLeft(), corps.bottomRight());
    fond.setColorAt(0, QColor(64, 150, 214));
    fond.setColorAt(1, QColor(28, 70, 128));
    p.fillPath(forme, fond);
    // A screen in landscape with a lit face, a pointer line leaving its edge.
    const QRectF ecran(236, 318, 552, 388);
    p.fillPath(rectangleContinu(ecran, 48), QColor(245, 248, 252));
    QLinearGradient face(ecran.topLeft(), ecran.bottomLeft());
    face.setColorAt(0, QColor(120, 196, 240));
    face.setColorAt(1, QColor(44, 112, 180));
    p.fillPath(rectangleContinu(ecran.adjusted(30, 30, -30, -30), 22), face);
    QPainterPath colline;
    colline.moveTo(290, 646);
    colline.lineTo(430, 480);
    colline.lineTo(540, 590);
    colline.lineTo(600, 540);
    colline.lineTo(734, 646);
    colline.closeSubpath();
    p.fillPath(colline, QColor(255, 255, 255, 200));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 214, 102));
    p.drawEllipse(QPointF(640, 420), 34, 34);
}

class Debord final : public QWidget {
public:
    // The overlay extends past the icon's frame, so it lets mouse events through to whatever lies
    // beneath.
    explicit Debord(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Scales from its own size, which placer() has rounded out to whole pixels, rather than
        // from the exact side.
        p.scale(width() / 1024.0, height() / 1024.0);
        dessinerIcone(p);
    }
};

} // namespace

IconeApp::IconeApp(double cote, QWidget* parent) : QWidget(parent), cote_(cote) {
    // The frame is rounded up to whole pixels while cote_ keeps the exact value: 63.5 gives a
    // frame of 64.
    const int c = int(std::ceil(cote_));
    setFixedSize(c, c);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The overlay is the parent's child, not this widget's, so it must be deleted here. If the parent
// has already destroyed it, the QPointer is null and the delete does nothing.
IconeApp::~IconeApp() { delete debord_.data(); }

QImage IconeApp::image(int cotePixels) {
    QImage img(cotePixels, cotePixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the margin is never painted, so it must be cleared
    // first.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(cotePixels / 1024.0, cotePixels / 1024.0);
    dessinerIcone(p);
    return img;
}

QRectF IconeApp::rectangleDessine() const {
    // A side of 103 gives a square of 128, which leaves a margin of 12.5 around the body.
    const double d = 1024.0 * cote_ / 824.0;
    const QPointF centre = QRectF(geometry()).center();
    return {centre.x() - d / 2, centre.y() - d / 2, d, d};
}

void IconeApp::placer() {
    QWidget* parent = parentWidget();
    if (!parent) return;
    // An overlay made for an earlier parent uses that parent's coordinates, so it is replaced
    // rather than moved.
    if (!debord_ || debord_->parentWidget() != parent) {
        delete debord_.data();
        debord_ = new Debord(parent);
    }
    debord_->setGeometry(rectangleDessine().toAlignedRect());
    // A child added to a parent already on screen stays hidden until shown, so the visibility is
    // copied at each call.
    debord_->setVisible(isVisible());
    debord_->raise();
}

bool IconeApp::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange: placer(); break;
    default: break;
    }
    return QWidget::event(e);
}

void IconeApp::paintEvent(QPaintEvent*) {
    // Without a parent there is nowhere to overflow: the frame shows the body.
    if (parentWidget()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The square starts at a negative offset so that the body fills the frame: for a side of 103,
    // 51.5 - 64 = -12.5, and the margin is cut off.
    const QRectF d(width() / 2.0 - 512.0 * cote_ / 824.0, height() / 2.0 - 512.0 * cote_ / 824.0,
                   1024.0 * cote_ / 824.0, 1024.0 * cote_ / 824.0);
    p.translate(d.topLeft());
    p.scale(d.width() / 1024.0, d.height() / 1024.0);
    dessinerIcone(p);
}

} // namespace kestrion
