// The yardstick for the panel's start-up: a bare Qt window with one label and
// one button, nothing else. orvel-bench starts it beside the panel.
//
// Each option adds one thing the panel does, so that its cost can be measured alone:
//   --gothic         the panel's Gothic face for the window
//   --styled N       N buttons, each drawn by a style sheet of its own, as the panel's coloured buttons are
//   --plain N        N more plain buttons
//   --icon           a window icon drawn on demand at three sizes
//   --combo          an editable drop-down list of 161 entries, as the keystone list is
//   --size WxH       the window's client area in pixels, as large as the panel's

#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Label"), &window));
    layout->addWidget(new QPushButton(QStringLiteral("Button"), &window));

    for (int i = 1; i < argc; ++i) {
        const bool hasCount = i + 1 < argc;
        if (std::strcmp(argv[i], "--gothic") == 0) {
            QFont font(QStringLiteral("IPAPGothic"));
            font.setPointSizeF(7.5);
            window.setFont(font);
        } else if (std::strcmp(argv[i], "--styled") == 0 && hasCount) {
            const int count = std::atoi(argv[++i]);
            for (int n = 0; n < count; ++n) {
                auto *button = new QPushButton(QStringLiteral("Styled %1").arg(n), &window);
                button->setStyleSheet(
                    QStringLiteral("QAbstractButton { background-color: #%1; color: black;"
                                   " border: 2px solid; border-color: #ffffff #404040 #404040"
                                   " #ffffff; padding: 0px; }"
                                   "QAbstractButton:pressed { border-color: #404040 #ffffff"
                                   " #ffffff #404040; }")
                        .arg(0x80ff80 + n, 6, 16, QLatin1Char('0')));
                layout->addWidget(button);
            }
        } else if (std::strcmp(argv[i], "--plain") == 0 && hasCount) {
            const int count = std::atoi(argv[++i]);
            for (int n = 0; n < count; ++n)
                layout->addWidget(new QPushButton(QStringLiteral("Plain %1").arg(n), &window));
        } else if (std::strcmp(argv[i], "--combo") == 0) {
            auto *combo = new QComboBox(&window);
            combo->setEditable(true);
            for (int n = 80; n >= -80; --n)
                combo->addItem(QString::number(n));
            layout->addWidget(combo);
        } else if (std::strcmp(argv[i], "--size") == 0 && hasCount) {
            int width = 0, height = 0;
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) == 2)
                window.setFixedSize(width, height);
        } else if (std::strcmp(argv[i], "--icon") == 0) {
            QIcon icon;
            for (const int size : {16, 32, 48}) {
                QPixmap picture(size, size);
                picture.fill(Qt::transparent);
                QPainter painter(&picture);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setBrush(Qt::gray);
                painter.drawRoundedRect(QRectF(1, size / 3.0, size - 2, size / 3.0), 2, 2);
                painter.end();
                icon.addPixmap(picture);
            }
            window.setWindowIcon(icon);
        }
    }
    window.show();
    return application.exec();
}
