#pragma once
// A symbol on a filled circle; only the circle is clickable.
#include "Kestrion/interface/Palette.h"

#include <QAbstractButton>

namespace kestrion {

class BoutonRond final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Taille { enTete, ligne };

    BoutonRond(QString symbole, Taille taille, QString libelle, QWidget* parent = nullptr);

    const QString& symbole() const { return symbole_; }
    Taille taille() const { return taille_; }
    const QString& libelle() const { return libelle_; }
    void changerLibelle(QString libelle);

    static int diametre(Taille t) { return t == Taille::enTete ? 28 : 24; }
    static double tailleSymbole(Taille t) { return t == Taille::enTete ? 13 : 10; }
    static const CouleurDynamique& couleurSymbole(Taille t);
    // The look alone, also drawn by the More button.
    static void peindre(QPainter& p, const QRectF& cadre, const QString& symbole, Taille t, Apparence a);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;
    void changeEvent(QEvent* e) override;

private:
    QString symbole_;
    Taille taille_;
    QString libelle_;
};

} // namespace kestrion
