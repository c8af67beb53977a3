/*
 * Gives the whole test program one offscreen Qt application, and offers helpers that draw a widget
 * into an image and compare colours. The application is created by a GoogleTest environment before
 * the first test and destroyed after the last. Both drawing helpers show the widget and settle its
 * layout first, then differ only in what lies behind it: transparency or a given colour.
 */
#include "interface/support/ApplicationQt.h"

#include "Kestrion/interface/Accessibilite.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLayout>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace kestrion;

namespace {

class EnvironnementQt final : public ::testing::Environment {
public:
    void SetUp() override {
        // Both variables must be set before the QApplication is constructed, since the platform is
        // chosen at that moment.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_ACCESSIBILITY", "1");
        // Static because QApplication keeps referring to argc and argv for as long as it lives.
        static int argc = 1;
        static char nom[] = "test-interface";
        static char* argv[] = {nom, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        // A font every test machine has from the Debian package fonts-dejavu-core.
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
        installerAccessibilite();
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// GoogleTest takes ownership of the environment and deletes it.
const auto* const enregistre = ::testing::AddGlobalTestEnvironment(new EnvironnementQt);

} // namespace

namespace essai {

void appliquerApparence(QWidget& w, Apparence a) {
    QPalette p = w.palette();
    p.setColor(QPalette::Window, a == Apparence::sombre ? QColor(30, 30, 30) : QColor(236, 236, 236));
    p.setColor(QPalette::WindowText, a == Apparence::sombre ? Qt::white : Qt::black);
    w.setPalette(p);
}

void disposer() {
    // Handling one layout request can post another for the parent, so a single round may not
    // settle nested layouts.
    for (int i = 0; i < 12; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

QImage dessiner(QWidget& w) {
    w.ensurePolished();
    if (!w.isVisible()) w.show();
    if (w.layout()) w.layout()->activate();
    disposer();
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

QImage dessinerSur(QWidget& w, const QColor& fond) {
    w.ensurePolished();
    if (!w.isVisible()) w.show();
    if (w.layout()) w.layout()->activate();
    disposer();
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(fond);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// Ordinary "over" blending on an opaque background: black at alpha 0.25 on white gives 0 * 0.25 +
// 1 * 0.75 = 0.75 in each channel.
QColor composer(const QColor& dessus, const QColor& fond) {
    const double a = dessus.alphaF();
    return QColor::fromRgbF(float(dessus.redF() * a + fond.redF() * (1 - a)),
                            float(dessus.greenF() * a + fond.greenF() * (1 - a)),
                            float(dessus.blueF() * a + fond.blueF() * (1 - a)));
}

// Each channel must be within the tolerance, limit included; alpha is not compared.
bool proche(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace essai
