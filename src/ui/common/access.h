#pragma once

#include <QFrame>
#include <QString>

#include <cstddef>

class QLabel;

// What screen readers and the keyboard get of a window: one table of names and
// descriptions per window, the order Tab walks, Return and Enter on buttons, and
// displays whose name is the text they show.
namespace orvel::ui::access {

// A frame that holds controls: screen readers hear a grouping named by its heading.
class Group final : public QFrame
{
    Q_OBJECT

public:
    using QFrame::QFrame;
};

// One control of a window as a screen reader presents it. The name is what is
// read first (null: the control's own caption or text); the description says
// what the control is or does where the name alone leaves it open.
struct Row
{
    const char *control; // objectName, unique within its window; the window's own name for the window
    const char *name;
    const char *description;
};

// Gives every control of the window its row; a row naming no control of the window is a fault.
void describe(QWidget *window, const Row *rows, std::size_t count);
template <std::size_t N> void describe(QWidget *window, const Row (&rows)[N])
{
    describe(window, rows, N);
}

// Tab walks the controls in this order; Shift+Tab walks it back.
void orderTabs(QWidget *window, const char *const *names, std::size_t count);
template <std::size_t N> void orderTabs(QWidget *window, const char *const (&names)[N])
{
    orderTabs(window, names, N);
}

// Return and Enter act on the focused button of the window as Space does. A button
// that acts only on the mouse gets a click that nothing listens to, as with Space.
void activateButtonsOnReturn(QWidget *window);

// A display's name is the text it shows, as a plain label's is; each change is
// reported to screen readers.
void showOnDisplay(QLabel *display, const QString &text);

// Has screen readers read the words out at once, wherever the focus is and without
// moving it: a notification of the window shows them for a moment, as a reader
// presents a desktop notification, and an alert is raised with them.
void announce(QWidget *window, const QString &words);

// The notification announce() shows: no face, no focus, no mouse; it shows the
// words last announced to screen readers only.
class Announcer final : public QWidget
{
    Q_OBJECT

public:
    explicit Announcer(QWidget *window);
    void announce(const QString &words);
};

} // namespace orvel::ui::access
