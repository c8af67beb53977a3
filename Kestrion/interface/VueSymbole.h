#pragma once
// A decorative symbol in a fixed frame, hidden from assistive technologies.
#include "Kestrion/interface/Palette.h"
#include "Kestrion/interface/Symboles.h"

#include <QWidget>

#include <optional>

namespace kestrion {

class VueSymbole final : public QWidget {
    Q_OBJECT
public:
    VueSymbole(QString nom, double taillePolice, CouleurDynamique couleur, QSize cadre,
               Symboles::Poids poids = Symboles::Poids::regulier, QWidget* parent = nullptr);

    const QString& nom() const { return nom_; }
    void changerNom(QString nom);
    void changerCouleur(CouleurDynamique c);
    // A circle of this colour behind the symbol, filling the frame.
    void changerFond(std::optional<CouleurDynamique> fond);

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    QString nom_;
    double taille_;
    CouleurDynamique couleur_;
    Symboles::Poids poids_;
    std::optional<CouleurDynamique> fond_;
};

} // namespace kestrion
