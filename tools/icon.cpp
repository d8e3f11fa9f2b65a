// Writes the panel's icon for the desktop, in every size a desktop asks for:
// the same picture the windows show, drawn by the same code.
//
//   orvel-icon <folder>     writes <folder>/<n>x<n>/apps/orvel-panel.png

#include "ui/common/look.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

namespace {

// The sizes of the hicolor icon theme that desktops look in.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (const int size : kSizes) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        const QPixmap picture = orvel::ui::panelIcon().pixmap(size, size);
        if (!QDir().mkpath(folder) || picture.size() != QSize(size, size) ||
            !picture.save(folder + QStringLiteral("/orvel-panel.png"), "PNG")) {
            std::fprintf(stderr, "orvel-icon: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
