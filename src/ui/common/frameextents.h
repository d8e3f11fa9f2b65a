#pragma once

#include <QMargins>

#include <cstdint>

class QWidget;
struct xcb_connection_t;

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

// The X atom named `name` on `connection`, or 0 (no atom) when the server gives none.
// Built only where the panel talks to X11 itself.
std::uint32_t internAtom(xcb_connection_t *connection, const char *name);

} // namespace orvel::ui
