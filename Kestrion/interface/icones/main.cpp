// kestrion-icones FOLDER: writes FOLDER/<n>x<n>/apps/kestrion.png for the usual sizes.
#include "Kestrion/interface/IconeApp.h"

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

// Returns 0 when all sizes are written, 2 for a wrong argument count and 1 at the first failure,
// leaving the sizes already written in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrion-icones FOLDER\n");
        return 2;
    }
    const QString racine = QString::fromLocal8Bit(argv[1]);
    for (int cote : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        // Both %2 take the size: "out" and 16 give "out/16x16/apps".
        const QString dossier = QStringLiteral("%1/%2x%2/apps").arg(racine).arg(cote);
        // mkpath() also succeeds for an existing folder.
        if (!QDir().mkpath(dossier) ||
            !kestrion::IconeApp::image(cote).save(dossier + QStringLiteral("/kestrion.png"))) {
            std::fprintf(stderr, "kestrion-icones: cannot write %s\n", qPrintable(dossier));
            return 1;
        }
    }
    return 0;
}
