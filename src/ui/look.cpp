#include "ui/look.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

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
}

} // namespace orvel::ui
