// Writes the panel's icon as a PNG file, for the desktop entry: the same
// picture the windows show, drawn by the same code.
//
//   orvel-icon <file.png>

#include "ui/look.h"

#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file.png>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QPixmap picture = orvel::ui::panelIcon().pixmap(32, 32);
    return picture.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
