#pragma once

#include <QMargins>

class QWidget;

namespace orvel::ui {

// The title bar and borders that the window manager puts around a top-level
// window, asked for before the window is first shown, so that its outer size
// and place can be right from the first frame the user sees. Once the window is
// framed the answer is the frame it really has. Without a window manager that
// can tell (a bare X server), the margins are zero.
QMargins frameMargins(QWidget *window);

// Asks for the frame without waiting for the answer, so that the window manager's
// reply overlaps the building of the window's contents; frameMargins() collects it.
void askFrameMargins(QWidget *window);

} // namespace orvel::ui
