#pragma once
// An item of the More menu: its title, its shortcut and the gesture it runs when chosen.
#include <QAction>

#include <functional>

namespace kestrion {

class ElementMenu final : public QAction {
    Q_OBJECT
public:
    ElementMenu(const QString& titre, const QKeySequence& raccourci, std::function<void()> geste, QObject* parent);
    void declencher();

private:
    std::function<void()> geste_;
};

} // namespace kestrion
