#pragma once
// Where the panel opens, in Qt's top-left screen coordinates: centred under the tray
// icon, 6 points below it, kept 8 points inside the screen's sides; above the icon
// when the icon lies in the lower half of its screen (a bottom panel); under the
// pointer when the tray gives no geometry. Its height is capped to what the screen
// has room for on that side.
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace kestrion {

class PlacementPanneau final {
public:
    static constexpr int ecart = 6;
    static constexpr int marge = 8;

    static QRect placer(QSize taille, std::optional<QRect> icone, QPoint pointeur, const QRect& ecran);
};

} // namespace kestrion
