#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestrion::test {

// The offscreen Qt application of the folder's tests (made by the shared rig),
// or one of our own when the rig is not linked.
inline QApplication& applicationFenetres() {
    if (auto* existante = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existante;
    static QApplication* app = [] {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char nom[] = "kestrion-tests";
        static char* argv[] = {nom, nullptr};
        auto* a = new QApplication(argc, argv);
        a->setFont(QFont(QStringLiteral("DejaVu Sans")));
        return a;
    }();
    return *app;
}

// Every text a person sees in a widget tree, in creation order: labels,
// buttons, and the items of pop-up menus. Hidden widgets are left out.
inline void textesVisibles(const QWidget* w, std::vector<std::string>& sortie) {
    if (!w->isVisibleTo(w->window()) && w != w->window()) return;
    if (auto* l = qobject_cast<const QLabel*>(w); l && !l->text().isEmpty()) sortie.push_back(l->text().toStdString());
    // The look's own buttons paint their label and give it to assistive
    // technologies; a switch's title is not drawn at all.
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        const bool peint = !b->isCheckable() || b->inherits("kestrion::BoutonSegment");
        const QString t = b->text().isEmpty() && peint ? b->accessibleName() : b->text();
        if (!t.isEmpty()) sortie.push_back(t.toStdString());
    }
    if (auto* c = qobject_cast<const QComboBox*>(w))
        for (int i = 0; i < c->count(); ++i) sortie.push_back(c->itemText(i).toStdString());
    for (auto* o : w->children())
        if (auto* e = qobject_cast<const QWidget*>(o)) textesVisibles(e, sortie);
}

inline std::vector<std::string> textesVisibles(const QWidget* w) {
    std::vector<std::string> t;
    textesVisibles(w, t);
    return t;
}

// A left click in the middle of a widget, as the window system delivers it.
inline void cliquer(QWidget* w) {
    const QPointF centre = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(centre);
    QMouseEvent appui(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &appui);
    QMouseEvent relache(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &relache);
}

// The names and roles of the accessibility tree, depth first.
struct Accessible {
    QAccessible::Role role;
    std::string nom;
};
inline void arbreAccessible(QAccessibleInterface* i, std::vector<Accessible>& sortie, int profondeur = 0) {
    if (!i || profondeur > 40) return;
    if (i->state().invisible) return;
    sortie.push_back({i->role(), i->text(QAccessible::Name).toStdString()});
    if (std::getenv("KESTRION_ARBRE"))
        fprintf(stderr, "%*s%d %s %s\n", profondeur * 2, "", int(i->role()),
                i->text(QAccessible::Name).toUtf8().constData(),
                i->object() ? i->object()->metaObject()->className() : "-");
    for (int n = 0; n < i->childCount(); ++n) arbreAccessible(i->child(n), sortie, profondeur + 1);
}
inline std::vector<Accessible> arbreAccessible(QWidget* w) {
    std::vector<Accessible> a;
    arbreAccessible(QAccessible::queryAccessibleInterface(w), a);
    return a;
}

} // namespace kestrion::test
