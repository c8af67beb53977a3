#pragma once
// The application's glass: a body, a sheen and a rim on a continuous rounded
// rectangle, casting a soft shadow. The main buttons and chosen glass segments lie on it.
#include "Kestrion/interface/Palette.h"

#include <QPointF>
#include <QRectF>
#include <QWidget>

class QPainter;
class QGraphicsDropShadowEffect;

namespace kestrion {

struct OmbreVerre {
    double flou;
    QPointF decalage;
};

class VerreLiquide final : public QWidget {
    Q_OBJECT
public:
    enum class Ombre { bouton, segment };

    VerreLiquide(double rayon, Ombre ombre, QWidget* parent = nullptr);

    double rayon() const { return rayon_; }
    Ombre ombre() const { return ombre_; }

    static OmbreVerre mesureOmbre(Ombre o);
    // Body, sheen and rim, without the shadow.
    static void peindre(QPainter& p, const QRectF& rect, double rayon, Apparence a);
    // The shadow alone, painted by the program; stays within what the painter reaches.
    static void peindreOmbre(QPainter& p, const QRectF& rect, double rayon, Ombre o, Apparence a);
    // A widget's shadow outside its own rectangle: a drop-shadow effect in the glass
    // shadow's colour, kept in step with the widget's appearance.
    static void appliquerOmbre(QWidget& w, Ombre o);

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    double rayon_;
    Ombre ombre_;
};

} // namespace kestrion
