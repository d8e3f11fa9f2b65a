#include "ui/common/look.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace orvel::ui {

QFont gothic(FontSize size, bool bold)
{
    static constexpr double kPoints[] = {7.5, 9.0, 9.75, 10.5, 12.0};
    QFont font(QString::fromLatin1(kGothicFace));
    font.setPointSizeF(kPoints[static_cast<int>(size)]);
    font.setBold(bold);
    return font;
}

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

namespace {

// The icon is drawn at the size asked for, on a transparent ground, rather than
// shipped or scaled from one bitmap: sharp at 16 pixels and at 256.
class PanelIconEngine final : public QIconEngine
{
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        drawPanelIcon(painter, rect);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, image.rect(), mode, state);
        painter.end();
        return QPixmap::fromImage(image);
    }

    QIconEngine *clone() const override { return new PanelIconEngine; }
    QString key() const override { return QStringLiteral("orvel-panel"); }

    // The sizes a window hands to the window manager; every other size is drawn when asked for.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(32, 32), QSize(48, 48)};
    }
};

} // namespace

void drawPanelIcon(QPainter *painter, const QRectF &rect)
{
    // A projector body in silver with a lens and a beam, on a grid of 32 x 32.
    painter->save();
    painter->translate(rect.topLeft());
    painter->scale(rect.width() / 32.0, rect.height() / 32.0);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fromBgr(kLightYellow));
    painter->drawPolygon(QPolygonF({QPointF(22, 15), QPointF(31.5, 6), QPointF(31.5, 29), QPointF(22, 21)}));
    painter->setPen(QPen(QColor(0x30, 0x30, 0x38), 1.2));
    painter->setBrush(fromBgr(kSilver));
    painter->drawRoundedRect(QRectF(1.5, 11.5, 22, 13), 2.5, 2.5);
    painter->setBrush(QColor(0x30, 0x30, 0x38));
    painter->drawEllipse(QRectF(14, 14, 8, 8));
    painter->setPen(Qt::NoPen);
    painter->setBrush(fromBgr(kLightCyan));
    painter->drawEllipse(QRectF(15.8, 15.8, 4.4, 4.4));
    painter->setBrush(QColor(0x30, 0x30, 0x38));
    painter->drawRect(QRectF(4, 15, 7, 1.5));
    painter->drawRect(QRectF(4, 19, 7, 1.5));
    painter->restore();
}

QIcon panelIcon()
{
    static const QIcon icon(new PanelIconEngine);
    return icon;
}

void setBackground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Button, colour);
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

namespace {

// Draws a button in its own colour, raised and pressed like a graphical button, the same
// under every widget style: a face in the palette's button colour, a two-pixel bevel lit
// from the top left (turned round while pressed, black while the button has the focus),
// and the caption or picture in black, grey when disabled. One instance serves every
// such button; a style sheet per button would cost each a parse and a style of its own.
class ColourButtonStyle final : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (element != CE_PushButton || !button) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const QColor face = option->palette.color(QPalette::Button);
        const QRect r = option->rect;
        painter->save();
        painter->fillRect(r, face);
        const bool pressed = option->state & (State_Sunken | State_On);
        QColor light = face.lighter(150);
        QColor dark = face.darker(170);
        if (pressed)
            std::swap(light, dark);
        if (option->state & State_HasFocus)
            light = dark = Qt::black;
        constexpr int kBorder = 2;
        // Each side a trapezoid, so the colours meet on the corners' diagonals.
        const QPolygon top({r.topLeft(), r.topRight() + QPoint(1, 0),
                            r.topRight() + QPoint(1 - kBorder, kBorder),
                            r.topLeft() + QPoint(kBorder, kBorder)});
        const QPolygon left({r.topLeft(), r.bottomLeft() + QPoint(0, 1),
                             r.bottomLeft() + QPoint(kBorder, 1 - kBorder),
                             r.topLeft() + QPoint(kBorder, kBorder)});
        const QPolygon bottom({r.bottomLeft() + QPoint(0, 1), r.bottomRight() + QPoint(1, 1),
                               r.bottomRight() + QPoint(1 - kBorder, 1 - kBorder),
                               r.bottomLeft() + QPoint(kBorder, 1 - kBorder)});
        const QPolygon right({r.topRight() + QPoint(1, 0), r.bottomRight() + QPoint(1, 1),
                              r.bottomRight() + QPoint(1 - kBorder, 1 - kBorder),
                              r.topRight() + QPoint(1 - kBorder, kBorder)});
        painter->setPen(Qt::NoPen);
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(light);
        painter->drawPolygon(top);
        painter->drawPolygon(left);
        painter->setBrush(dark);
        painter->drawPolygon(bottom);
        painter->drawPolygon(right);
        painter->restore();

        QStyleOptionButton label = *button;
        label.rect = r.adjusted(kBorder, kBorder, -kBorder, -kBorder);
        label.palette.setColor(QPalette::ButtonText, (option->state & State_Enabled)
                                                         ? QColor(Qt::black)
                                                         : QColor(0x80, 0x80, 0x80));
        label.state &= ~State_HasFocus;
        QProxyStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
    }
};

QStyle *colourButtonStyle()
{
    // Owned by the application, so it goes with it; a later application gets its own.
    static QPointer<QStyle> style;
    if (!style) {
        style = new ColourButtonStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

void useSystemFrameColours(QWidget *frame)
{
    const QPalette system = QApplication::palette();
    QPalette palette = system;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, system.color(group, QPalette::Button));
        palette.setColor(group, QPalette::WindowText, system.color(group, QPalette::ButtonText));
    }
    frame->setPalette(palette);
    frame->setAutoFillBackground(true);
}

void useSystemButtonColours(QWidget *button)
{
    button->setPalette(QApplication::palette());
}

namespace {

double luminance(const QColor &colour)
{
    const auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

QColor readableOn(const QColor &text, const QColor &background)
{
    constexpr double kReadable = 4.5;
    if (contrast(text, background) >= kReadable)
        return text;
    // Away from the background: darker on a light one, lighter on a dark one.
    const bool darker = luminance(background) > 0.18;
    QColor shade = text.toHsl();
    for (int step = 0; step < 100 && contrast(shade, background) < kReadable; ++step) {
        const int lightness = std::clamp(shade.lightness() + (darker ? -4 : 4), 0, 255);
        shade.setHsl(shade.hslHue(), shade.hslSaturation(), lightness);
    }
    return shade.toRgb();
}

void setButtonColour(QAbstractButton *button, const QColor &colour)
{
    // A palette colour is only a hint that some styles ignore; this style draws it as it is.
    setBackground(button, colour);
    button->setStyle(colourButtonStyle());
    setForeground(button, Qt::black);
}

namespace {

double relativeLuminance(const QColor &colour)
{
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
        const int out = kRingWidth + kRingGap;
        const QRect around(m_target->mapTo(window(), QPoint(0, 0)), m_target->size());
        setGeometry(around.adjusted(-out, -out, out, out));
        raise();
        show();
        update();
    }

    // What the control lies on: its parent's background.
    QColor ringColour() const
    {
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
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void showFocusRing(QWidget *window)
{
    new FocusRing(window);
}

} // namespace orvel::ui
