/*
 * A plain-text label that keeps its text in a dynamic colour. Construction, colour changes, and
 * palette or parent changes lead to teinter(), which resolves the colour for the current
 * appearance and writes it into the palette.
 */
#include "Kestrion/interface/TexteTeinte.h"

#include "Kestrion/interface/AccessibiliteFenetres.h"

#include <QEvent>

namespace kestrion {

TexteTeinte::TexteTeinte(const QString& texte, const QFont& police, CouleurDynamique couleur, QWidget* parent)
    : QLabel(parent), couleur_(couleur) {
    setTextFormat(Qt::PlainText);
    setText(texte);
    setFont(police);
    teinter();
}

void TexteTeinte::changerCouleur(CouleurDynamique couleur) {
    couleur_ = couleur;
    teinter();
}

TexteTeinte::TexteTeinte(EnTete, const QString& texte, const QFont& police, CouleurDynamique couleur, QWidget* parent)
    : QLabel(parent), couleur_(couleur) {
    installerAccessibiliteFenetres();
    setProperty("kestrionEnTete", true);
    setTextFormat(Qt::PlainText);
    setText(texte);
    setFont(police);
    teinter();
}

void TexteTeinte::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) teinter();
}

void TexteTeinte::teinter() {
    const QColor voulue = couleur_.couleur(*this);
    // setPalette() below raises another PaletteChange, which calls this method again; stopping
    // when the colour already matches ends that loop.
    if (palette().color(QPalette::WindowText) == voulue) return;
    QPalette p = palette();
    // Only text roles are replaced. The Window role, which decides between light and dark, is left
    // as it was.
    p.setColor(QPalette::WindowText, voulue);
    p.setColor(QPalette::Text, voulue);
    setPalette(p);
}

} // namespace kestrion
