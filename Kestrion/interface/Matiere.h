#pragma once
// The window backdrop: the content on a translucent menu-like material cut to a
// rounded rectangle. Qt offers no behind-window blur: the material is the program's
// approximation, a near-opaque fill of the appearance's window tone.
#include <QImage>
#include <QRegion>
#include <QWidget>

namespace kestrion {

class Matiere final : public QWidget {
    Q_OBJECT
public:
    Matiere(QWidget* contenu, double rayon, QWidget* parent = nullptr);

    double rayon() const { return rayon_; }
    QWidget* contenu() const { return contenu_; }
    // Without a compositor a translucent window shows black corners: cut the window
    // itself to the rounded shape instead.
    void couperLaFenetre(bool oui);
    // Rounded only in a translucent window (the panel); in an ordinary decorated
    // window the material fills the frame's rectangle.
    bool formeArrondie() const;

    // The mask image: (2r + 1) points square, the rounded rectangle in black.
    static QImage masque(double rayon);
    // The mask image stretched to a size by its cap insets: corners keep their radius,
    // only the middle row and column stretch.
    static QRegion regionMasque(QSize taille, double rayon);
    // Pins a widget to the four edges of a container.
    static void remplir(QWidget* interieur, QWidget* conteneur);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    void couper();

    QWidget* contenu_;
    double rayon_;
    bool couperFenetre_ = false;
};

// The backdrop around a content widget, with the given corner radius.
Matiere* fabriquerMatiere(QWidget* contenu, double rayon);

} // namespace kestrion
