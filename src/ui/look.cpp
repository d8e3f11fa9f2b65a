#include "ui/look.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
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
    // A palette colour is only a hint that some styles ignore; a style sheet is drawn as written.
    const QString face = colour.name();
    const QString light = colour.lighter(150).name();
    const QString dark = colour.darker(170).name();
    button->setStyleSheet(
        QStringLiteral("QAbstractButton { background-color: %1; color: black; border: 2px solid;"
                       " border-color: %2 %3 %3 %2; padding: 0px; }"
                       "QAbstractButton:focus { border-color: #000000; }"
                       "QAbstractButton:pressed { border-color: %3 %2 %2 %3; }"
                       "QAbstractButton:disabled { color: #808080; }")
            .arg(face, light, dark));
    setBackground(button, colour);
    setForeground(button, Qt::black);
}

} // namespace orvel::ui
