#include "ui/main/form1.h"

#include "ui/common/frameextents.h"
#include "ui/common/onscreen.h"
#include "ui/common/twips.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QShowEvent>

namespace orvel::ui {

namespace {

// Ctrl+H switches between the views by the window's outer height.
constexpr int kFullOuterHeightTwips = 7515;
constexpr int kViewThresholdTwips = 7000;

// The window's key-down handler sees the modifier state as bits.
constexpr int kShiftBit = 1;
constexpr int kCtrlBit = 2;
constexpr int kAltBit = 4;
constexpr int kKeyH = 72;

} // namespace

// The program reads and sets the window's outer size and place (title bar and
// borders included), while the toolkit sizes and places the client area. The
// frame the window manager adds is asked for before the window is first shown,
// so that the first frame the user sees is already right; once shown, the frame
// the window really has is used.
QMargins Form1::currentFrameMargins() const
{
    return isVisible() ? frameMargins(const_cast<Form1 *>(this)) : m_frameMargins;
}

void Form1::applyOuterGeometry()
{
    if (m_outerHeightTwips <= 0)
        return;
    const QMargins frame = currentFrameMargins();
    const int clientHeight = std::max(1, px(m_outerHeightTwips) - frame.top() - frame.bottom());

    const QRect available = screen() ? screen()->availableGeometry() : QRect();
    if (isVisible()) {
        // The view switch: the window grows or shrinks at its bottom edge, and
        // moves up only where the full view would reach below the screen.
        if (height() != clientHeight) {
            setFixedHeight(clientHeight);
            const QRect outer = geometry().marginsAdded(frame);
            const QRect kept = keptOnScreen(outer, available);
            if (kept != outer)
                move(kept.topLeft());
        }
        keepFocusInView();
        return;
    }
    QRect client = geometry();
    if (m_outerLeft)
        client.moveLeft(*m_outerLeft + frame.left());
    if (m_outerTop)
        client.moveTop(*m_outerTop + frame.top());
    client.setHeight(clientHeight);
    // The definition's place where the window fits on the screen; else the least move.
    client = keptOnScreen(client.marginsAdded(frame), available).marginsRemoved(frame);
    setFixedSize(client.size());
    setGeometry(client);
    m_placedClient = client;
    keepFocusInView();
}

void Form1::showEvent(QShowEvent *event)
{
    // While start-up waits for the port dialog the hidden window may hear of its
    // first, unplaced geometry from the X server; it appears where it was placed.
    if (m_placedClient && !event->spontaneous() && geometry() != *m_placedClient)
        setGeometry(*m_placedClient);
    m_placedClient.reset();
    QWidget::showEvent(event);
}

void Form1::keepFocusInView()
{
    // Controls below the window's bottom edge take no focus: Tab passes them by and
    // Space cannot press a button the operator cannot see. The full view gives it back.
    for (const auto &[control, policy] : m_outOfView) {
        if (control)
            control->setFocusPolicy(policy);
    }
    m_outOfView.clear();

    const QRect client = rect();
    const auto inView = [this, client](const QWidget *control) {
        return client.contains(QRect(control->mapTo(this, QPoint(0, 0)), control->size()));
    };
    const QList<QWidget *> controls = findChildren<QWidget *>();
    for (QWidget *control : controls) {
        if (control->isWindow() || control->focusPolicy() == Qt::NoFocus || inView(control))
            continue;
        m_outOfView.emplace_back(control, control->focusPolicy());
        control->setFocusPolicy(Qt::NoFocus);
    }

    // The control that had the focus may just have gone out of view.
    QWidget *focus = focusWidget();
    if (focus && focus != this && !inView(focus)) {
        if (!focusNextChild() || focusWidget() == focus)
            focus->clearFocus();
    }
}

int Form1::outerHeightTwips() const
{
    const QMargins frame = currentFrameMargins();
    const int outer = height() + frame.top() + frame.bottom();
    return px(m_outerHeightTwips) == outer ? m_outerHeightTwips : twips(outer);
}

void Form1::setOuterHeightTwips(int height)
{
    m_outerHeightTwips = height;
    applyOuterGeometry();
}

int Form1::outerWidthTwips() const
{
    const QMargins frame = currentFrameMargins();
    return twips(width() + frame.left() + frame.right());
}

QSize Form1::screenSizeTwips() const
{
    const QScreen *screen = this->screen();
    const QSize size = screen ? screen->geometry().size() : QSize();
    return {twips(size.width()), twips(size.height())};
}

void Form1::setOuterLeftTwips(int left)
{
    m_outerLeft = px(left);
    applyOuterGeometry();
}

void Form1::setOuterTopTwips(int top)
{
    m_outerTop = px(top);
    applyOuterGeometry();
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    // A key press reaches the focused control first and then, unhandled, its
    // parents: take it once, as the focused control (or the window itself) gets it.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        QWidget *focus = QApplication::focusWidget();
        const QWidget *first = focus && focus->window() == this ? focus : this;
        if (watched == first) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const Qt::KeyboardModifiers m = key->modifiers();
            const int shift = (m & Qt::ShiftModifier ? kShiftBit : 0) |
                              (m & Qt::ControlModifier ? kCtrlBit : 0) | (m & Qt::AltModifier ? kAltBit : 0);
            Form_KeyDown(key->key(), shift);
        }
    }
    return QWidget::eventFilter(watched, event); // the press goes on to the focused control
}

void Form1::Form_KeyDown(int keyCode, int shift)
{
    if ((shift & (kShiftBit | kCtrlBit | kAltBit)) != kCtrlBit || keyCode != kKeyH)
        return;
    setOuterHeightTwips(outerHeightTwips() < kViewThresholdTwips ? kFullOuterHeightTwips
                                                                 : kCompactOuterHeightTwips);
}

} // namespace orvel::ui
