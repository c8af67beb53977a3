/*
 * Builds a fixed-width, window-modal sheet that shows one or two painted computer tiles above a
 * Done button. The sheet's constructor does the assembly once: texts, tile area, tiles and button
 * are laid out there and not rebuilt later. The tiles, their area and the button paint themselves,
 * taking their size and palette colours afresh at each paint. The button's click and the dialog's
 * rejection both end in the caller's callback, which is what decides how the sheet goes away.
 */
#include "Kestrion/interface/FeuilleDisposition.h"

#include "Kestrion/interface/AccessibiliteFenetres.h"
#include "Kestrion/interface/FormeContinue.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/Symboles.h"
#include "Kestrion/interface/TexteTeinte.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrion {

namespace {
// Two symbol names have a spoken label; any other name comes back unchanged and would be read out
// as it is.
QString libelleSymbole(const QString& symbole) {
    if (symbole == QLatin1String("laptopcomputer")) return QStringLiteral("Laptop computer");
    if (symbole == QLatin1String("desktopcomputer")) return QStringLiteral("Desktop computer");
    return symbole;
}

// The plain "Done" button: white text on a small glass-coloured rounded rectangle.
class BoutonTermine final : public QPushButton {
public:
    BoutonTermine() : QPushButton(QStringLiteral("Done")) {
        setFixedSize(80, 24);
        setFont(policeCorps());
        setFlat(true);
    }

protected:
    // Paints the whole button without calling the base class, so the style's own frame and pressed
    // look do not appear.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(rectangleContinu(QRectF(rect()), 6), couleurVerre.couleur(*this));
        p.setPen(couleurBlanche.couleur(*this));
        p.setFont(policeCorps());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The area behind the tiles.
class ZoneDisposition final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(rectangleContinu(QRectF(rect()), 12), couleurRemplissage.couleur(*this));
    }
};
} // namespace

EcranDisposition::EcranDisposition(const QString& nom, const QString& symbole, bool choisi, QSize cadre,
                                   QWidget* parent)
    : QWidget(parent), nom_(nom), symbole_(symbole), choisi_(choisi) {
    installerAccessibiliteFenetres();
    setProperty("kestrionElementUnique", true);
    setFixedSize(cadre);
    // The picture and name are painted, not child labels, so assistive technologies depend on this
    // text, for example "Laptop computer, This Mac".
    setAccessibleName(libelleSymbole(symbole) + QStringLiteral(", ") + nom);
}

void EcranDisposition::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF cadre(rect());
    p.fillPath(rectangleContinu(cadre, 10), couleurCarte.couleur(*this));
    // A pen is centred on its path, so the outline is inset by half its width and its radius
    // shrinks by the same amount. With the 2-point pen the path is inset 1 with radius 9, and the
    // stroke's outer edge then follows the card's radius of 10.
    const double trait = choisi_ ? 2 : 1;
    p.setPen(QPen(choisi_ ? couleurAccent.couleur(*this) : couleurFilet.couleur(*this), trait));
    p.setBrush(Qt::NoBrush);
    // Stroked on the inside edge.
    p.drawPath(rectangleContinu(cadre.adjusted(trait / 2, trait / 2, -trait / 2, -trait / 2), 10 - trait / 2));

    const QFont& police = policeLegende();
    const QFontMetricsF mesure(police);
    const QSizeF symbole = Symboles::taille(symbole_, 22);
    const double hauteur = symbole.height() + 6 + mesure.height();
    const double haut = (height() - hauteur) / 2;
    Symboles::dessiner(p, symbole_, QRectF(0, haut, width(), symbole.height()), 22,
                       couleurTexteSecondaire.couleur(*this));
    p.setFont(police);
    p.setPen(couleurTexte.couleur(*this));
    // The name gets one line, neither wrapped nor shortened with an ellipsis; a tile 132 wide
    // leaves it 124.
    p.drawText(QRectF(4, haut + symbole.height() + 6, width() - 8, mesure.height()),
               Qt::AlignCenter | Qt::TextSingleLine, nom_);
}

FeuilleDisposition::FeuilleDisposition(std::optional<QString> autreMac, std::function<void()> fermer, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Kestrion"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(440);
    auto* pile = new QVBoxLayout(this);
    pile->setContentsMargins(24, 24, 24, 20);
    pile->setSpacing(8);
    pile->addWidget(new TexteTeinte(QStringLiteral("Arrange your Macs"), policeCorpsGras(), couleurTexte), 0,
                    Qt::AlignHCenter);
    pile->addWidget(new TexteTeinte(QStringLiteral("Drag the screens to match where your Macs sit."), policeCorps(),
                                    couleurTexteSecondaire),
                    0, Qt::AlignHCenter);

    auto* zone = new ZoneDisposition;
    // The width is the sheet's 440 less its two margins of 24. Both tiles and their gap take 132 +
    // 6 + 164 = 302, and the equal stretches at the ends share the rest, which also centres a lone
    // tile.
    zone->setFixedSize(392, 180);
    auto* tuiles = new QHBoxLayout(zone);
    tuiles->setSpacing(6);
    tuiles->addStretch(1);
    tuiles->addWidget(
        new EcranDisposition(QStringLiteral("This Mac"), QStringLiteral("laptopcomputer"), true, QSize(132, 86)), 0,
        Qt::AlignVCenter);
    if (autreMac)
        tuiles->addWidget(new EcranDisposition(*autreMac, QStringLiteral("desktopcomputer"), false, QSize(164, 104)), 0,
                          Qt::AlignVCenter);
    tuiles->addStretch(1);
    // The layout's own spacing of 8 counts once across a spacer, so 8 more gives a gap of 16; the
    // 4 added before the button row gives 12 in the same way.
    pile->addSpacing(16 - 8);
    pile->addWidget(zone, 0, Qt::AlignHCenter);

    auto* rangee = new QHBoxLayout;
    rangee->addStretch(1);
    auto* termine = new BoutonTermine;
    termine->setDefault(true);
    // A non-owning pointer: adding the row to the sheet's layout makes the button a child of the
    // dialog.
    termine_ = termine;
    rangee->addWidget(termine);
    pile->addSpacing(12 - 8);
    pile->addLayout(rangee);

    // The click runs the callback and nothing else; it neither accepts nor rejects the dialog.
    // Each connection holds its own copy of the function, and an empty one is skipped.
    connect(termine, &QPushButton::clicked, this, [fermer] {
        if (fermer) fermer();
    });
    // Escape or the window's close button close the sheet the same way.
    connect(this, &QDialog::rejected, this, [fermer] {
        if (fermer) fermer();
    });
}

} // namespace kestrion
