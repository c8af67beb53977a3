#pragma once

#include <QWidget>

#include <functional>

namespace kestrion {

// A borderless window over the whole main screen, above the others; Escape runs `echap`.
class FenetrePleinEcran final : public QWidget {
    Q_OBJECT
public:
    explicit FenetrePleinEcran(QWidget* parent = nullptr);

    void changerEchap(std::function<void()> echap) { echap_ = std::move(echap); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> echap_ = [] {};
};

} // namespace kestrion
