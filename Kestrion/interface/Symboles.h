#pragma once
// The one registry of the symbols the interface draws, each painted by the program
// from lines and shapes, at a text size and weight like a symbol font's glyph.
#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <QStringView>

class QPainter;

namespace kestrion {

class Symboles final {
public:
    enum class Poids { regulier, semigras };

    static bool existe(QStringView nom);
    static QStringList noms();
    // The drawn size at a text size; empty for an unknown name.
    static QSizeF taille(QStringView nom, double taillePolice);
    // Draws the symbol centred in `cadre`; false (and nothing drawn) for an unknown name.
    static bool dessiner(QPainter& p, QStringView nom, const QRectF& cadre, double taillePolice, const QColor& couleur,
                         Poids poids = Poids::regulier);
};

} // namespace kestrion
