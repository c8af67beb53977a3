/*
 * Gives Qt an accessible interface for the custom widgets, chosen by class name.
 * installerAccessibilite() registers fabrique(), which Qt calls when an assistive client first
 * needs a widget's interface. The button-like widgets share AccessibleBouton, which turns a named
 * action into a call to presser(), while the others adjust role, name or state. The interfaces
 * keep no copy of the widget's state: they read it from the widget at each query.
 */
#include "Kestrion/interface/Accessibilite.h"

#include "Kestrion/interface/BoutonMenuPlus.h"
#include "Kestrion/interface/IconeApp.h"
#include "Kestrion/interface/Interrupteur.h"
#include "Kestrion/interface/Libelle.h"
#include "Kestrion/interface/SegmentMac.h"
#include "Kestrion/interface/VueSymbole.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace kestrion {

namespace {

// Common base of the pressable widgets: it handles the action names and the accessible name, and
// leaves to each subclass how its widget is pressed.
class AccessibleBouton : public QAccessibleWidget {
public:
    AccessibleBouton(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // The toggle name is accepted here for all subclasses that keep this method, though the
        // default actionNames() lists just the press. The switch adds toggle to its list and needs
        // no doAction() of its own.
        if (action == pressAction() || action == toggleAction()) presser();
    }
    QString text(QAccessible::Text t) const override {
        // The accessible name is returned as it stands, so an empty one stays empty instead of
        // going through the base class's fallbacks.
        if (t == QAccessible::Name) return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }

protected:
    virtual void presser() = 0;
};

class AccessibleInterrupteur final : public AccessibleBouton {
public:
    explicit AccessibleInterrupteur(InterrupteurMac* w) : AccessibleBouton(w, QAccessible::CheckBox) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        // The cast relies on the constructor, which accepts no other widget type; the same holds
        // for the casts in the classes below.
        s.checked = static_cast<InterrupteurMac*>(widget())->isChecked();
        return s;
    }
    // Toggle comes first as the natural action of a switch; both names end in the same click().
    QStringList actionNames() const override { return {toggleAction(), pressAction()}; }

private:
    void presser() override { static_cast<InterrupteurMac*>(widget())->click(); }
};

class AccessibleMenuPlus final : public AccessibleBouton {
public:
    explicit AccessibleMenuPlus(BoutonMenuPlus* w) : AccessibleBouton(w, QAccessible::ButtonMenu) {}
    QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }
    // Replaces the base version to accept the show-menu action in place of toggle; both accepted
    // names open the menu.
    void doAction(const QString& action) override {
        if (action == pressAction() || action == showMenuAction()) presser();
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.hasPopup = true;
        return s;
    }

private:
    // BoutonMenuPlus is a plain QWidget without a click(), so the action calls ouvrir(), the same
    // path as the mouse and the keyboard.
    void presser() override { static_cast<BoutonMenuPlus*>(widget())->ouvrir(); }
};

class AccessibleSegment final : public AccessibleBouton {
public:
    explicit AccessibleSegment(BoutonSegment* w) : AccessibleBouton(w, QAccessible::Button) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Read once so that the selected and checked flags agree: a client that looks at either
        // one gets the same answer. A chosen segment reports both as true, another reports both as
        // false.
        const bool choisi = static_cast<BoutonSegment*>(widget())->choisi();
        s.selectable = true;
        s.selected = choisi;
        s.checkable = true;
        s.checked = choisi;
        return s;
    }

private:
    void presser() override { static_cast<BoutonSegment*>(widget())->click(); }
};

// Decorations: present in the tree Qt builds, but invisible to assistive technologies.
class AccessibleDecor final : public QAccessibleWidget {
public:
    explicit AccessibleDecor(QWidget* w) : QAccessibleWidget(w, QAccessible::Graphic) {}
    QAccessible::State state() const override {
        // Starts from an empty state rather than the base one, so that invisible is the sole flag
        // reported and nothing such as focusable draws a client to the decoration.
        QAccessible::State s;
        s.invisible = true;
        return s;
    }
    // Empty for every kind of text, so a tooltip or an accessible name set on the widget is not
    // read out either.
    QString text(QAccessible::Text) const override { return {}; }
};

// A text: static text, or a heading; no element of its own inside a combined one.
class AccessibleLibelle final : public QAccessibleWidget {
public:
    explicit AccessibleLibelle(Libelle* w)
        : QAccessibleWidget(w, w->enTete() ? QAccessible::Heading : QAccessible::StaticText) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // A label merged into a combined element is hidden here, since otherwise its text would be
        // read twice: once alone and once within the combined name.
        if (static_cast<Libelle*>(widget())->fondu()) s.invisible = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<Libelle*>(widget())->texte();
        return QAccessibleWidget::text(t);
    }
};

class AccessiblePile final : public QAccessibleWidget {
public:
    explicit AccessiblePile(PileCombinee* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        // The stack speaks for its labels with one combined name, which goes with the labels
        // inside it being reported as invisible.
        if (t == QAccessible::Name) return static_cast<PileCombinee*>(widget())->nomCombine();
        return QAccessibleWidget::text(t);
    }
};

// Qt tries the widget's own class name first, then those of its base classes, so a derived class
// without an entry gets its ancestor's interface. The strings must match the names in the
// meta-object, namespace included: renaming a class without changing its string here still
// compiles, but the widget falls back to Qt's default. The static casts rest on that same match.
QAccessibleInterface* fabrique(const QString& classe, QObject* objet) {
    if (classe == QLatin1String("kestrion::InterrupteurMac"))
        return new AccessibleInterrupteur(static_cast<InterrupteurMac*>(objet));
    if (classe == QLatin1String("kestrion::BoutonMenuPlus"))
        return new AccessibleMenuPlus(static_cast<BoutonMenuPlus*>(objet));
    if (classe == QLatin1String("kestrion::BoutonSegment"))
        return new AccessibleSegment(static_cast<BoutonSegment*>(objet));
    if (classe == QLatin1String("kestrion::Libelle")) return new AccessibleLibelle(static_cast<Libelle*>(objet));
    if (classe == QLatin1String("kestrion::PileCombinee")) return new AccessiblePile(static_cast<PileCombinee*>(objet));
    if (classe == QLatin1String("kestrion::VueSymbole") || classe == QLatin1String("kestrion::IconeApp") ||
        classe == QLatin1String("kestrion::SigneDansLeTexte"))
        return new AccessibleDecor(static_cast<QWidget*>(objet));
    // Null means the class is not handled here, and Qt goes on to other factories and base
    // classes.
    return nullptr;
}

} // namespace

void installerAccessibilite() {
    // The initialiser of a local static runs on the first call alone, so repeated calls do not
    // register the factory again.
    static const bool fait = [] {
        QAccessible::installFactory(fabrique);
        return true;
    }();
    (void)fait;
}

} // namespace kestrion
