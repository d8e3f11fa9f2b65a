#include "ui/common/onscreen.h"

#include "ui/common/frameextents.h"

#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>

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

// Watches a window placed without its frame: from each time it is shown, looks every
// kStep, for at most kPatience, for the frame the window manager has put around it, and
// brings that frame onto the screen once it has one; then it is done.
class OnceFramed final : public QObject
{
public:
    static constexpr const char *kName = "orvel-once-framed";

    explicit OnceFramed(QWidget *window) : QObject(window), m_window(window)
    {
        setObjectName(QLatin1String(kName));
        m_timer.setInterval(kStep);
        connect(&m_timer, &QTimer::timeout, this, &OnceFramed::look);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            m_looks = 0;
            m_timer.start();
        }
        return false;
    }

private:
    static constexpr std::chrono::milliseconds kStep{50};
    static constexpr int kPatience = 3000 / 50; // looks, about three seconds

    void look()
    {
        if (!m_window->isVisible() || ++m_looks > kPatience) {
            m_timer.stop();
            return;
        }
        const QRect outer = m_window->frameGeometry();
        if (outer == m_window->geometry())
            return; // not framed yet
        m_timer.stop();
        deleteLater();
        const QScreen *screen = m_window->screen();
        if (!screen)
            return;
        const QRect kept = keptOnScreen(outer, screen->availableGeometry());
        if (kept != outer)
            m_window->move(kept.topLeft());
    }

    QWidget *m_window;
    QTimer m_timer;
    int m_looks = 0;
};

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
    if (frame.isNull())
        keepOnScreenOnceFramed(window);
}

void keepOnScreenOnceFramed(QWidget *window)
{
    if (!window->findChild<QObject *>(QLatin1String(OnceFramed::kName), Qt::FindDirectChildrenOnly))
        new OnceFramed(window);
}

} // namespace orvel::ui
