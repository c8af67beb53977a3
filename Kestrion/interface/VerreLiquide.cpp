/*
 * Paints the glass in three layers over one continuous outline and gives it a shadow in one of two
 * ways: drawn directly by peindreOmbre, or attached to a widget as a graphics effect by
 * appliquerOmbre. Both ways take blur and offset from mesureOmbre. The effect stores its colour,
 * so an event filter sets it again when the widget's appearance changes.
 */
#include "Kestrion/interface/VerreLiquide.h"

#include "Kestrion/interface/FormeContinue.h"
#include "Kestrion/interface/OmbrePortee.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>

namespace kestrion {

VerreLiquide::VerreLiquide(double rayon, Ombre ombre, QWidget* parent) : QWidget(parent), rayon_(rayon), ombre_(ombre) {
    // Clicks pass through the glass to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    appliquerOmbre(*this, ombre_);
}

OmbreVerre VerreLiquide::mesureOmbre(Ombre o) {
    return o == Ombre::bouton ? OmbreVerre{7, {0, 5}} : OmbreVerre{2.5, {0, 2}};
}

void VerreLiquide::peindre(QPainter& p, const QRectF& rect, double rayon, Apparence a) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath forme = rectangleContinu(rect, rayon);
    p.fillPath(forme, couleurVerre.couleur(a));

    // The sheen fades from the top: 16% white at the edge, 10% a quarter of the way down, 4% at
    // half height, none at the bottom.
    QLinearGradient reflet(rect.topLeft(), rect.bottomLeft());
    reflet.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.16f));
    reflet.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0.04f));
    reflet.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    p.fillPath(forme, reflet);

    // The rim is inset by half its width, so it lies wholly inside the shape.
    const QRectF bord = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient rebord(rect.topLeft(), rect.bottomLeft());
    rebord.setColorAt(0, QColor::fromRgbF(216 / 255.0f, 228 / 255.0f, 239 / 255.0f, 0.75f));
    rebord.setColorAt(1, QColor::fromRgbF(216 / 255.0f, 228 / 255.0f, 239 / 255.0f, 0.25f));
    QPen trait(QBrush(rebord), 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    trait.setMiterLimit(10);
    // The radius shrinks with the inset, so 12 becomes 11.5 and the rim follows the body's edge; a
    // radius of 0 stays 0 instead of turning negative.
    p.strokePath(rectangleContinu(bord, std::max(0.0, rayon - 0.5)), trait);
    p.restore();
}

void VerreLiquide::peindreOmbre(QPainter& p, const QRectF& rect, double rayon, Ombre o, Apparence a) {
    const OmbreVerre m = mesureOmbre(o);
    kestrion::peindreOmbre(p, rectangleContinu(rect, rayon), couleurOmbreVerre.couleur(a), m.flou, m.decalage);
}

namespace {

// Qt's blur radius spreads about twice as far as a Gaussian's sigma; the look's radius
// is read as twice sigma, so the effect is given twice the look's radius.
void accorderOmbre(QWidget& w, QGraphicsDropShadowEffect& effet, VerreLiquide::Ombre o) {
    const OmbreVerre m = VerreLiquide::mesureOmbre(o);
    // A button's 7 becomes 14 and a segment's 2.5 becomes 5; the offset is not scaled.
    effet.setBlurRadius(m.flou * 2);
    effet.setOffset(m.decalage);
    effet.setColor(couleurOmbreVerre.couleur(w));
}

// Being a child of the widget, the filter lives no longer than the reference it holds. The effect
// can go earlier, when another one replaces it, hence the QPointer.
class SuiviOmbre final : public QObject {
public:
    SuiviOmbre(QWidget& w, QGraphicsDropShadowEffect& effet, VerreLiquide::Ombre o)
        : QObject(&w), widget_(w), effet_(&effet), ombre_(o) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if ((e->type() == QEvent::PaletteChange || e->type() == QEvent::ThemeChange) && effet_)
            accorderOmbre(widget_, *effet_, ombre_);
        // The event is only observed; the widget must still receive it.
        return false;
    }

private:
    QWidget& widget_;
    QPointer<QGraphicsDropShadowEffect> effet_;
    VerreLiquide::Ombre ombre_;
};

} // namespace

void VerreLiquide::appliquerOmbre(QWidget& w, Ombre o) {
    auto* effet = new QGraphicsDropShadowEffect(&w);
    accorderOmbre(w, *effet, o);
    // The widget takes ownership and deletes its previous effect, whose filter then finds a null
    // pointer and does nothing.
    w.setGraphicsEffect(effet);
    w.installEventFilter(new SuiviOmbre(w, *effet, o));
}

void VerreLiquide::paintEvent(QPaintEvent*) {
    QPainter p(this);
    peindre(p, QRectF(rect()), rayon_, apparenceDe(*this));
}

void VerreLiquide::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // The body's colour is looked up at each painting, so a repaint is enough.
    if (e->type() == QEvent::PaletteChange) update();
}

} // namespace kestrion
