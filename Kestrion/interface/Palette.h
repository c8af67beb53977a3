#pragma once
// The sixteen colours of the look. Each has a light and a dark value; which one is
// drawn is decided at every paint by the appearance of the widget drawn into.
#include <QColor>
#include <QPalette>

class QWidget;

namespace kestrion {

enum class Apparence { claire, sombre };

struct Rgba {
    int r = 0, g = 0, b = 0;
    double opacite = 1.0;
    QColor couleur() const { return QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f, float(opacite)); }
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct CouleurDynamique {
    Rgba claire;
    Rgba sombre;
    Rgba pour(Apparence a) const { return a == Apparence::sombre ? sombre : claire; }
    QColor couleur(Apparence a) const { return pour(a).couleur(); }
    // The colour for the appearance the widget is drawn in.
    QColor couleur(const QWidget& w) const;
};

// Qt 6.4 has no colour-scheme query: a dark window colour means a dark appearance.
Apparence apparenceDe(const QPalette& palette);
Apparence apparenceDe(const QWidget& w);

inline constexpr CouleurDynamique couleurTexte{{0, 0, 0, 1}, {255, 255, 255, 1}};
inline constexpr CouleurDynamique couleurAccent{{51, 122, 176, 1}, {157, 187, 214, 1}};
inline constexpr CouleurDynamique couleurTexteSecondaire{{108, 108, 112, 1}, {141, 141, 147, 1}};
inline constexpr CouleurDynamique couleurSucces{{52, 199, 89, 1}, {48, 209, 88, 1}};
inline constexpr CouleurDynamique couleurAlerte{{255, 149, 0, 1}, {255, 159, 10, 1}};
inline constexpr CouleurDynamique couleurTexteTertiaire{{174, 174, 178, 1}, {99, 99, 102, 1}};
inline constexpr CouleurDynamique couleurFondEcran{{242, 242, 247, 1}, {0, 0, 0, 1}};
inline constexpr CouleurDynamique couleurRemplissage{{118, 118, 128, 0.12}, {118, 118, 128, 0.24}};
inline constexpr CouleurDynamique couleurDanger{{255, 59, 48, 1}, {255, 69, 58, 1}};
inline constexpr CouleurDynamique couleurVerre{{67, 76, 85, 1}, {157, 187, 214, 0.3}};
inline constexpr CouleurDynamique couleurBlanche{{255, 255, 255, 1}, {255, 255, 255, 1}};
inline constexpr CouleurDynamique couleurSegmentChoisi{{255, 255, 255, 1}, {72, 72, 74, 1}};
inline constexpr CouleurDynamique couleurFilet{{198, 198, 200, 1}, {56, 56, 58, 1}};
inline constexpr CouleurDynamique couleurCarte{{255, 255, 255, 1}, {28, 28, 30, 1}};
inline constexpr CouleurDynamique couleurFondGroupe{{0, 0, 0, 0.05}, {255, 255, 255, 0.05}};
inline constexpr CouleurDynamique couleurOmbreVerre{{28, 38, 48, 0.22}, {28, 38, 48, 0}};

} // namespace kestrion
