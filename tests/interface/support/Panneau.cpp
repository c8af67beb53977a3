#include "interface/support/Panneau.h"

#include "Kestrion/interface/BoutonGris.h"
#include "Kestrion/interface/BoutonPrincipalMac.h"
#include "Kestrion/interface/Libelle.h"
#include "Kestrion/interface/SegmentMac.h"

#include <QDir>
#include <QImage>
#include <QLayout>

#include <algorithm>

using namespace kestrion;

namespace essai {

namespace {

QString texteDe(QWidget* w) {
    if (auto* l = qobject_cast<Libelle*>(w)) return l->texte();
    if (auto* b = qobject_cast<BoutonGris*>(w)) return b->libelle();
    if (auto* b = qobject_cast<BoutonPrincipalMac*>(w)) return b->libelle();
    if (auto* b = qobject_cast<BoutonSegment*>(w)) return b->libelle();
    return {};
}

void visiter(QWidget* w, QWidget& racine, std::vector<std::string>& r);

void visiterDisposition(QLayout* l, QWidget& racine, std::vector<std::string>& r) {
    for (int i = 0; i < l->count(); ++i) {
        QLayoutItem* item = l->itemAt(i);
        if (item->widget()) visiter(item->widget(), racine, r);
        else if (item->layout()) visiterDisposition(item->layout(), racine, r);
    }
}

// In layout order, which is the reading order of these stacks.
void visiter(QWidget* w, QWidget& racine, std::vector<std::string>& r) {
    if (!w->isVisibleTo(&racine)) return;
    const QString t = texteDe(w);
    if (!t.isEmpty()) r.push_back(t.toStdString());
    if (w->layout()) visiterDisposition(w->layout(), racine, r);
}

} // namespace

std::vector<std::string> textesAffiches(QWidget& racine) {
    std::vector<std::string> r;
    if (racine.layout()) visiterDisposition(racine.layout(), racine, r);
    return r;
}

namespace {

void parcourir(QAccessibleInterface* i, std::vector<ElementAccessible>& r) {
    if (!i) return;
    const QAccessible::State s = i->state();
    if (s.invisible) return;
    const QString nom = i->text(QAccessible::Name);
    if (!nom.isEmpty()) r.push_back({i->role(), nom.toStdString()});
    for (int k = 0; k < i->childCount(); ++k) parcourir(i->child(k), r);
}

} // namespace

std::vector<ElementAccessible> elementsAccessibles(QWidget& racine) {
    std::vector<ElementAccessible> r;
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(&racine);
    for (int k = 0; i && k < i->childCount(); ++k) parcourir(i->child(k), r);
    return r;
}

std::string garder(const QImage& image, const std::string& nom) {
    const QString dossier = QStringLiteral(KESTRION_BINARY_DIR "/captures");
    QDir().mkpath(dossier);
    const QString chemin = dossier + QLatin1Char('/') + QString::fromStdString(nom) + QStringLiteral(".png");
    image.save(chemin);
    return chemin.toStdString();
}

} // namespace essai
