#pragma once
// A grey capsule button: the label in bold on the neutral fill.
#include "Kestrion/interface/Palette.h"

#include <QAbstractButton>

namespace kestrion {

class BoutonGris final : public QAbstractButton {
    Q_OBJECT
public:
    // The label is kept as plain text: never a mnemonic, never rich text.
    BoutonGris(QString libelle, CouleurDynamique couleur, bool petit, QWidget* parent = nullptr);

    const QString& libelle() const { return libelle_; }
    void changerLibelle(QString libelle);
    bool petit() const { return petit_; }
    double opacite() const { return isDown() ? 0.7 : 1.0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    QString libelle_;
    CouleurDynamique couleur_;
    bool petit_;
};

} // namespace kestrion
