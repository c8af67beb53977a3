/*
 * Blocks in a nested event loop on an error box, so a QApplication must exist before the call.
 */
#include "Kestrion/interface/AvisLancementImpossible.h"

#include <QMessageBox>

namespace kestrion {

void montrerLancementImpossible(const std::string& phrase) {
    QMessageBox boite(QMessageBox::Critical, QStringLiteral("Kestrion"), QString::fromStdString(phrase),
                      QMessageBox::Ok);
    // By default Qt would render a sentence that looks like markup as rich text.
    boite.setTextFormat(Qt::PlainText);
    boite.exec();
}

} // namespace kestrion
