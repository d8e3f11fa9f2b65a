#include "ui/common/onscreen.h"

#include "ui/common/frameextents.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace orvel::ui {

namespace {

// One axis: the least move into [first, first + room); too long, it keeps its start
// (or, with the close box at its end, its end) inside.
int keptStart(int start, int length, int first, int room, bool keepEnd)
{
    if (length > room)
        return keepEnd ? first + room - length : first;
    return std::clamp(start, first, first + room - length);
}

} // namespace

QRect keptOnScreen(const QRect &outer, const QRect &available)
{
    if (available.isEmpty())
        return outer;
    const int left = keptStart(outer.left(), outer.width(), available.left(), available.width(), true);
    const int top = keptStart(outer.top(), outer.height(), available.top(), available.height(), false);
    return QRect(QPoint(left, top), outer.size());
}

void keepOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QMargins frame = frameMargins(window);
    const QRect outer = window->geometry().marginsAdded(frame);
    const QRect kept = keptOnScreen(outer, screen->availableGeometry());
    if (kept != outer)
        window->setGeometry(kept.marginsRemoved(frame));
}

} // namespace orvel::ui
