/*
 * Derives fonts from the application font by setting pixel size and weight. The four shared ones
 * are function-local statics, so a change of the application font after their first use does not
 * reach them.
 */
#include "Kestrion/interface/Polices.h"

#include <QGuiApplication>

namespace kestrion {

QFont policeNormale(int taille) {
    QFont f = QGuiApplication::font();
    f.setPixelSize(taille);
    f.setWeight(QFont::Normal);
    return f;
}

QFont policeGrasse(int taille) {
    QFont f = policeNormale(taille);
    f.setWeight(QFont::Bold);
    return f;
}

const QFont& policeGrandTitre() {
    static const QFont f = policeGrasse(22);
    return f;
}

const QFont& policeCorps() {
    static const QFont f = policeNormale(13);
    return f;
}

const QFont& policeCorpsGras() {
    static const QFont f = policeGrasse(13);
    return f;
}

const QFont& policeLegende() {
    static const QFont f = policeNormale(11);
    return f;
}

} // namespace kestrion
