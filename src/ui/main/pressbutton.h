#pragma once

#include <QPushButton>

namespace orvel::ui {

// A button that acts the moment any mouse button goes down on it and again when
// it comes up, with no click: keyboard activation does nothing. Disabled, it
// gets no mouse events and so does nothing either.
class PressButton final : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

Q_SIGNALS:
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint position);
    void mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint position);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

} // namespace orvel::ui
