#pragma once
// The menu-bar sign images, made by the program: monochrome templates (black with
// coverage in the alpha channel) tinted at use with the colour of their surroundings.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QStringView>

#include <optional>

namespace kestrion {

class ImagesSigne final {
public:
    // "signe-repos-template", "signe-session-template", "signe-probleme-template";
    // no image for any other name, as for a resource missing from the bundle.
    static std::optional<QImage> gabarit(QStringView nomRessource, int cotePixels);
    // Every pixel takes the colour; its coverage stays.
    static QImage teinter(const QImage& gabarit, const QColor& couleur);
    // The tray icon: the template tinted, at the sizes a tray asks for.
    static QIcon icone(QStringView nomRessource, const QColor& couleur);
    static QStringList noms();
    // The colour a sign reads in on a panel: white on a dark one, black on a light one,
    // judged from the ring of `autour` outside a centred `icone`-sized middle.
    static QColor teintePourFond(const QImage& autour, QSize icone);
};

} // namespace kestrion
