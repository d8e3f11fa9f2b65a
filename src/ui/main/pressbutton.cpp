#include "ui/main/pressbutton.h"

#include <QMouseEvent>

namespace orvel::ui {

void PressButton::mousePressEvent(QMouseEvent *event)
{
    setDown(true);
    event->accept();
    Q_EMIT mouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

void PressButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Released while other buttons are still down, the face stays pressed.
    setDown(event->buttons() != Qt::NoButton);
    event->accept();
    Q_EMIT mouseUp(event->button(), event->modifiers(), event->position().toPoint());
}

void PressButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click is a press like any other.
    mousePressEvent(event);
}

} // namespace orvel::ui
