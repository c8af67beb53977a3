#pragma once
// The widget tests' shared rig: one offscreen QApplication with a fixed font, and
// helpers to draw widgets in a light or dark appearance and probe their pixels.
#include "Kestrion/interface/Palette.h"

#include <QColor>
#include <QImage>
#include <QWidget>

namespace essai {
using namespace kestrion;

void appliquerApparence(QWidget& w, Apparence a);
// Runs the pending layout passes, each widget's posting its parent's.
void disposer();
// Lays out, shows (offscreen) and grabs the widget at device pixel ratio 1.
QImage dessiner(QWidget& w);
// The widget painted onto an opaque background of the given colour.
QImage dessinerSur(QWidget& w, const QColor& fond);
// Colour over an opaque background, as it is composited.
QColor composer(const QColor& dessus, const QColor& fond);
bool proche(const QColor& a, const QColor& b, int tolerance = 3);

} // namespace essai
