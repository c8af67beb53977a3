#pragma once
// The program's icon at a given side. The icon's body spans 824 of its 1024 units; it
// is drawn 1024 × cote / 824 points square so that body measures exactly `cote`, and
// the margin around it overflows the frame: an overlay beside the widget carries it.
#include <QImage>
#include <QPointer>
#include <QWidget>

namespace kestrion {

class IconeApp final : public QWidget {
    Q_OBJECT
public:
    explicit IconeApp(double cote, QWidget* parent = nullptr);
    ~IconeApp() override;

    double cote() const { return cote_; }
    // The drawn square, in the parent's coordinates: centred on the frame, larger than it.
    QRectF rectangleDessine() const;

    // The icon drawn at a pixel size (the whole 1024-unit square).
    static QImage image(int cotePixels);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    void placer();

    double cote_;
    QPointer<QWidget> debord_;
};

} // namespace kestrion
