/*
 * Describes the windows' widgets to assistive technologies through a Qt factory of its own. A
 * widget is recognised by a dynamic property set on it or by its class name, then wrapped as a
 * heading, a button, a window or a single element. The button and single-element wrappers report
 * no children, so their contents are not read separately.
 */
#include "Kestrion/interface/AccessibiliteFenetres.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

namespace kestrion {

namespace {
class EnTeteAccessible final : public QAccessibleWidget {
public:
    explicit EnTeteAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Heading) {}
    QString text(QAccessible::Text t) const override {
        // A label answers with its text() even if an accessible name is set; other widgets take
        // the base's answer.
        if (t == QAccessible::Name)
            if (auto* l = qobject_cast<QLabel*>(widget())) return l->text();
        return QAccessibleWidget::text(t);
    }
};

// A widget whose whole rectangle acts as one button.
class BoutonAccessible final : public QAccessibleWidget {
public:
    explicit BoutonAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clique()"));
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // The method is looked up by name at run time: renaming clique in the widget would still
        // compile but leave the press without effect.
        if (action == pressAction()) QMetaObject::invokeMethod(widget(), "clique");
    }
    int childCount() const override { return 0; }
};

// Symbol and name read as one element.
class ElementAccessible final : public QAccessibleWidget {
public:
    explicit ElementAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
    int childCount() const override { return 0; }
};

QAccessibleInterface* fabrique(const QString& classe, QObject* objet) {
    auto* w = qobject_cast<QWidget*>(objet);
    if (!w) return nullptr;
    // This mark wins whatever the class, while the single-element mark counts only after the class
    // names have been tried. An unset property reads as false.
    if (w->property("kestrionEnTete").toBool()) return new EnTeteAccessible(w);
    if (classe == QLatin1String("kestrion::LigneDiagnostic")) return new BoutonAccessible(w);
    // Our top-level windows are frames titled "Kestrion", not bare panes.
    if (classe == QLatin1String("kestrion::FenetreKestrion") || classe == QLatin1String("kestrion::FenetrePleinEcran"))
        return new QAccessibleWidget(w, QAccessible::Window);
    if (w->property("kestrionElementUnique").toBool()) return new ElementAccessible(w);
    return nullptr;
}
} // namespace

void installerAccessibiliteFenetres() {
    static const bool installee = [] {
        QAccessible::installFactory(fabrique);
        return true;
    }();
    (void)installee;
}

} // namespace kestrion
