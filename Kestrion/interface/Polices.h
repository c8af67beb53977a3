#pragma once
// The four fonts of the look: the application font's family at a fixed pixel size,
// made once on first use.
#include <QFont>

namespace kestrion {

const QFont& policeGrandTitre(); // 22, bold
const QFont& policeCorps();      // 13
const QFont& policeCorpsGras();  // 13, bold
const QFont& policeLegende();    // 11

QFont policeNormale(int taille);
QFont policeGrasse(int taille);

} // namespace kestrion
