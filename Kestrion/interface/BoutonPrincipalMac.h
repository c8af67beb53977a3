/*
 * Declares a button that keeps its own label string and takes its height and side margin from one
 * of two sizes fixed at construction.
 */
#pragma once
// The main action of a window or block: a white bold label on glass.
#include <QAbstractButton>

namespace kestrion {

class BoutonPrincipalMac final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Taille { standard, petite };

    BoutonPrincipalMac(QString libelle, Taille taille, bool pleineLargeur, QWidget* parent = nullptr);

    const QString& libelle() const { return libelle_; }
    void changerLibelle(QString libelle);
    // Read at each paint, so the button dims while held down.
    double opacite() const { return isDown() ? 0.8 : 1.0; }
    static int hauteur(Taille t) { return t == Taille::standard ? 32 : 28; }
    // The space on one side; sizeHint() counts it twice, so the small size adds 24.
    static int marge(Taille t) { return t == Taille::standard ? 16 : 12; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    QString libelle_;
    Taille taille_;
    bool pleineLargeur_;
};

} // namespace kestrion
