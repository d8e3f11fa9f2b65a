/*
 * Shared look helpers: a gothic font in five sizes, colours from BGR integers, a drawn window
 * icon, palette and style-sheet colouring, a contrast ratio, and a focus ring. The ring is a child
 * widget of a window: it listens to the application's focus changes, watches the focused control's
 * moves, resizes, shows and hides through an event filter, and draws a two-pixel frame one pixel
 * outside that control, in black or white, whichever contrasts more with the background beneath.
 */
#include "ui/look.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <cmath>

namespace orvel::ui {

QFont gothic(FontSize size, bool bold)
{
    // The size's value indexes this table, so FontSize values must lie in 0 to 4.
    static constexpr double kPoints[] = {7.5, 9.0, 9.75, 10.5, 12.0};
    QFont font(QString::fromLatin1(kGothicFace));
    font.setPointSizeF(kPoints[static_cast<int>(size)]);
    font.setBold(bold);
    return font;
}

// The low byte is red, then green, then blue: 0x00FF8000 gives red 0x00, green 0x80, blue 0xFF.
// With the top bit set, the low byte picks a palette colour instead.
QColor fromBgr(unsigned int bgr)
{
    constexpr unsigned int kSystemColour = 0x80000000;
    if (bgr & kSystemColour) {
        switch (bgr & 0xFF) {
        case 15: // button face
            return QApplication::palette().color(QPalette::Button);
        case 19: // inactive title-bar text: no widget style has a role for it, so the
                 // classic desktop's value stands in, the same on every platform
            return QColor(0xD4, 0xD0, 0xC8);
        default:
            return QApplication::palette().color(QPalette::Window);
        }
    }
    return QColor::fromRgb(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

QIcon panelIcon()
{
    // A projector body in silver with a lens and a beam, drawn rather than shipped.
    QImage image(32, 32, QImage::Format_RGB888);
    image.fill(fromBgr(kSilver));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(QColor(0x40, 0x40, 0x48));
    painter.drawRoundedRect(QRectF(2.5, 12.5, 20, 12), 2, 2);
    painter.setBrush(fromBgr(kLightCyan));
    painter.drawEllipse(QRectF(14.5, 14.5, 7, 7));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fromBgr(kLightYellow));
    painter.drawPolygon(QPolygonF({QPointF(22, 16), QPointF(31, 9), QPointF(31, 28), QPointF(22, 20)}));
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

void setBackground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Button, colour);
    // Base is set too, so edits and item views take the colour; autoFillBackground makes the
    // widget paint its Window colour itself.
    palette.setColor(QPalette::Base, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void setForeground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void setButtonColour(QAbstractButton *button, const QColor &colour)
{
    // A palette colour is only a hint that some styles ignore; a style sheet is drawn as written.
    const QString face = colour.name();
    // The lighter colour on the top and left edges and the darker one on the bottom and right give
    // a raised bevel; pressing swaps them so the button looks sunk, and the focused button gets a
    // black border.
    const QString light = colour.lighter(150).name();
    const QString dark = colour.darker(170).name();
    button->setStyleSheet(
        QStringLiteral("QAbstractButton { background-color: %1; color: black; border: 2px solid;"
                       " border-color: %2 %3 %3 %2; padding: 0px; }"
                       "QAbstractButton:focus { border-color: #000000; }"
                       "QAbstractButton:pressed { border-color: %3 %2 %2 %3; }"
                       "QAbstractButton:disabled { color: #808080; }")
            .arg(face, light, dark));
    // The palette is also set, so anything that reads the button's palette sees the same colour.
    setBackground(button, colour);
}

namespace {

double relativeLuminance(const QColor &colour)
{
    // The sRGB channel linearisation and weights used by the WCAG relative luminance: 0 for black,
    // 1 for white.
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

constexpr int kRingWidth = 2;
constexpr int kRingGap = 1;

class FocusRing final : public QWidget
{
public:
    explicit FocusRing(QWidget *window) : QWidget(window)
    {
        // Not a control: no name of its own, no focus, no mouse.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
        connect(qApp, &QApplication::focusChanged, this, &FocusRing::follow);
    }

protected:
    // Any move, resize, show or hide of the watched control sets the ring again; other events and
    // other objects pass through unchanged.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_target) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                place();
                break;
            default:
                break;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        if (!m_target)
            return;
        QPainter painter(this);
        // The outline is the whole rect minus the rect inset by two pixels: a two-pixel frame. The
        // inside is never painted and mouse events pass through, so the control beneath stays
        // visible and usable.
        const QRect ring = rect();
        const QRegion outline =
            QRegion(ring) - QRegion(ring.adjusted(kRingWidth, kRingWidth, -kRingWidth, -kRingWidth));
        for (const QRect &part : outline)
            painter.fillRect(part, ringColour());
    }

private:
    void follow(QWidget *, QWidget *now)
    {
        // An editable list takes the focus in its edit field: the ring goes round the whole list.
        while (now && now->parentWidget() && now->parentWidget()->focusProxy() == now)
            now = now->parentWidget();
        if (m_target)
            m_target->removeEventFilter(this);
        // Only a control in this ring's own window is framed; focus on the window itself, in
        // another window, or on nothing hides the ring. The old filter is removed first, so only
        // one control is watched at a time.
        m_target = (now && now != window() && now->window() == window()) ? now : nullptr;
        if (m_target)
            m_target->installEventFilter(this);
        place();
    }

    void place()
    {
        if (!m_target || !m_target->isVisibleTo(window())) {
            hide();
            return;
        }
        // The ring lies kRingWidth plus kRingGap (3 pixels) outside the control on every side: a
        // control at (10, 20) of 100 by 24 gives a ring at (7, 17) of 106 by 30. mapTo gives
        // window coordinates, which fit because the ring is the window's child.
        const int out = kRingWidth + kRingGap;
        const QRect around(m_target->mapTo(window(), QPoint(0, 0)), m_target->size());
        setGeometry(around.adjusted(-out, -out, out, out));
        // Raised so the frame is drawn above the control and its siblings.
        raise();
        show();
        update();
    }

    // What the control lies on: its parent's background.
    QColor ringColour() const
    {
        // The parent's background colour against black and white: a light silver ground gives a
        // black ring, a dark ground a white one.
        const QWidget *under = m_target->parentWidget() ? m_target->parentWidget() : window();
        const QColor ground = under->palette().color(under->backgroundRole());
        return contrastRatio(ground, Qt::black) >= contrastRatio(ground, Qt::white) ? QColor(Qt::black)
                                                                                    : QColor(Qt::white);
    }

    QPointer<QWidget> m_target;
};

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The WCAG contrast ratio, from 1 for equal luminances to 21 for black against white: (1 +
    // 0.05) / (0 + 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void showFocusRing(QWidget *window)
{
    // The ring is owned by the window and deleted with it, so no pointer is kept; each call adds
    // one more ring.
    new FocusRing(window);
}

} // namespace orvel::ui
