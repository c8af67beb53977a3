/*
 * A click or a call to afficher changes the checked state, then animer runs the animation from the
 * knob's present position to 0 or 1. Each animation step stores progression_ and repaints, and
 * paintEvent derives both the track colour and the knob's place from that one value. Only the
 * click path emits bascule, so a value set by the program is not reported back as a gesture.
 */
#include "Kestrion/interface/Interrupteur.h"

#include "Kestrion/interface/FormeContinue.h"
#include "Kestrion/interface/OmbrePortee.h"
#include "Kestrion/interface/Palette.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrion {

namespace {

// reponse is the undamped period in seconds; a damping below 1 lets the spring pass its end by
// about 0.6 % before it settles.
constexpr double reponse = 0.2, amortissement = 0.85;
// The spring is within 0.1 % of its end after about 0.26 s.
constexpr int dureeMs = 350;

// The formula only approaches 1, so the last step returns exactly 1 and the knob rests on its end.
// Halfway, 0.5 * 350 / 1000 gives 0.175 s.
qreal courbeRessort(qreal avancement) {
    if (avancement >= 1) return 1;
    return positionRessort(avancement * dureeMs / 1000.0, reponse, amortissement);
}

QColor melange(const QColor& a, const QColor& b, double t) {
    // The spring can run slightly past either end; without the clamp the mix would go beyond the
    // two colours.
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

} // namespace

double positionRessort(double t, double rep, double amort) {
    const double w0 = 2 * std::numbers::pi / rep;
    const double zw = amort * w0;
    // From 1 upwards wd would be zero or the root of a negative number, so the critically damped
    // curve is used.
    if (amort >= 1) return 1 - std::exp(-w0 * t) * (1 + w0 * t);
    const double wd = w0 * std::sqrt(1 - amort * amort);
    return 1 - std::exp(-zw * t) * (std::cos(wd * t) + zw / wd * std::sin(wd * t));
}

InterrupteurMac::InterrupteurMac(QString libelle, QWidget* parent)
    : QAbstractButton(parent), libelle_(std::move(libelle)) {
    setCheckable(true);
    setFixedSize(54, 24);
    setAccessibleName(libelle_);
    setFocusPolicy(Qt::TabFocus);
    QEasingCurve courbe;
    courbe.setCustomType(courbeRessort);
    animation_.setEasingCurve(courbe);
    animation_.setDuration(dureeMs);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progression_ = v.toDouble();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this](bool oui) {
        animer(oui);
        emit bascule(oui);
    });
}

void InterrupteurMac::afficher(bool oui) {
    if (oui == isChecked()) return;
    setChecked(oui);
    if (isVisible()) {
        animer(oui);
    } else {
        // Nothing to watch yet: start at the end.
        animation_.stop();
        progression_ = oui ? 1 : 0;
        update();
    }
}

void InterrupteurMac::animer(bool oui) {
    animation_.stop();
    // Starting where the knob stands lets a flip in mid-run turn back without a jump.
    animation_.setStartValue(progression_);
    animation_.setEndValue(oui ? 1.0 : 0.0);
    animation_.start();
}

void InterrupteurMac::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF piste(0, 0, 54, 24);
    p.fillPath(capsuleContinue(piste),
               melange(couleurRemplissage.couleur(*this), couleurAccent.couleur(*this), progression_));
    // The travel is 54 - 4 - 32 = 18, so x goes from 2 to 20 and keeps a margin of 2 at both ends.
    const double x = 2 + (54 - 4 - 32) * progression_;
    const QPainterPath bouton = capsuleContinue(QRectF(x, 2, 32, 20));
    peindreOmbre(p, bouton, QColor::fromRgbF(0, 0, 0, 0.18f), 2, {0, 1});
    p.fillPath(bouton, Qt::white);
}

void InterrupteurMac::changeEvent(QEvent* e) {
    QAbstractButton::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) update();
}

} // namespace kestrion
