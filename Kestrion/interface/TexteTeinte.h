#pragma once

#include "Kestrion/interface/Palette.h"

#include <QFont>
#include <QLabel>

namespace kestrion {

// A plain-text label in one of the look's fonts and colours; the colour follows
// the appearance it is drawn in. Never rich text, never a mnemonic.
class TexteTeinte : public QLabel {
    Q_OBJECT
public:
    TexteTeinte(const QString& texte, const QFont& police, CouleurDynamique couleur, QWidget* parent = nullptr);
    // A header for assistive technologies; marked before its first text, since
    // an accessibility interface, once made, is kept.
    struct EnTete {};
    TexteTeinte(EnTete, const QString& texte, const QFont& police, CouleurDynamique couleur, QWidget* parent = nullptr);

    void changerCouleur(CouleurDynamique couleur);

protected:
    void changeEvent(QEvent* event) override;

private:
    void teinter();
    CouleurDynamique couleur_;
};

} // namespace kestrion
