#pragma once
// The spring switch: a capsule track with a knob that slides from the leading end
// (off) to the trailing end (on). Its label is for assistive technologies only.
#include <QAbstractButton>
#include <QVariantAnimation>

namespace kestrion {

// A spring's position at t seconds, from 0 to 1 (no overshoot limit: it may pass 1).
double positionRessort(double t, double reponse, double amortissement);

class InterrupteurMac final : public QAbstractButton {
    Q_OBJECT
public:
    explicit InterrupteurMac(QString libelle, QWidget* parent = nullptr);

    const QString& libelle() const { return libelle_; }
    // Follows the bound value without reporting a gesture.
    void afficher(bool oui);
    // 0 at the leading end, 1 at the trailing end, between while the spring runs.
    double progression() const { return progression_; }
    QVariantAnimation& animation() { return animation_; }

    QSize sizeHint() const override { return {54, 24}; }

signals:
    // The person flipped the switch.
    void bascule(bool oui);

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    void animer(bool oui);

    QString libelle_;
    double progression_ = 0;
    QVariantAnimation animation_;
};

} // namespace kestrion
