#pragma once

#include <QRect>

class QWidget;

namespace orvel::ui {

// Where a window goes when its place would put part of it off the available screen
// (a high scale factor, a small screen): moved the least that brings it back. One
// wider or taller than the screen keeps its top edge and its close box, at the
// right end of the title bar, on screen. A window that fits where it is stays.
// Both rectangles are outer ones, title bar and borders included.
QRect keptOnScreen(const QRect &outer, const QRect &available);

// The same for a window about to be shown: its client area moved so that its frame,
// as the window manager will draw it, lies on the available part of its screen.
void keepOnScreen(QWidget *window);

// For a window placed before the window manager told its frame (it answered late, or
// there is none): once the window is shown and framed, within a few seconds, it is
// moved the least that brings its frame onto the screen, once.
void keepOnScreenOnceFramed(QWidget *window);

} // namespace orvel::ui
