#pragma once
// Reading a panel as a person and an assistive technology do: its texts in reading
// order, its accessible elements, and screenshots kept in the build folder.
#include <QAccessible>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace essai {

// Every text drawn (texts, button labels, segments), top to bottom then left to right.
std::vector<std::string> textesAffiches(QWidget& racine);

struct ElementAccessible {
    QAccessible::Role role;
    std::string nom;
    bool operator==(const ElementAccessible&) const = default;
};
// The elements an assistive technology reaches (not invisible, with a name), in tree order.
std::vector<ElementAccessible> elementsAccessibles(QWidget& racine);

// Saves under <build>/captures/<nom>.png and returns the path.
std::string garder(const QImage& image, const std::string& nom);

} // namespace essai
