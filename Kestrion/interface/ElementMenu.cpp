#include "Kestrion/interface/ElementMenu.h"

namespace kestrion {

ElementMenu::ElementMenu(const QString& titre, const QKeySequence& raccourci, std::function<void()> geste,
                         QObject* parent)
    : QAction(parent), geste_(std::move(geste)) {
    // setText would read an '&' as a mnemonic; the titles here have none, and the
    // text is set with its ampersands doubled all the same.
    QString t = titre;
    setText(t.replace(QLatin1Char('&'), QStringLiteral("&&")));
    if (!raccourci.isEmpty()) setShortcut(raccourci);
    setShortcutVisibleInContextMenu(true);
    connect(this, &QAction::triggered, this, &ElementMenu::declencher);
}

void ElementMenu::declencher() {
    if (geste_) geste_();
}

} // namespace kestrion
