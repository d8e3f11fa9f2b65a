#include "app/panel.h"
#include "link/endsignals.h"

#include <QApplication>
#include <QStyleFactory>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Without a display the toolkit would abort with a backtrace; say what to do instead.
bool displayAvailable()
{
#if defined(Q_OS_LINUX)
    const auto set = [](const char *name) {
        const char *value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    if (!displayAvailable()) {
        std::fprintf(stderr, "orvel-panel: no display (DISPLAY is not set). The panel is a desktop window: "
                             "start it on a desktop, or from one over ssh -X; the README's \"Without a "
                             "display\" shows how to watch it on a virtual display through VNC.\n");
        return 2;
    }

    // Past a file size limit (ulimit -f) a write fails with EFBIG, which the settings store
    // and the session log meet as they meet a full disk, instead of ending the panel.
    std::signal(SIGXFSZ, SIG_IGN);

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ORVEL"));
    QApplication::setApplicationName(QStringLiteral("ORVEL"));
    // Ties the windows to the desktop entry, and so to its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("orvel-panel"));
    // Buttons are drawn in colours of their own; Fusion honours them on every platform.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // Asked to end by a signal (logout, Ctrl+C, kill), the panel ends as END ends it.
    orvel::link::EndSignals endSignals;
    orvel::app::Panel panel;
    QObject::connect(&endSignals, &orvel::link::EndSignals::endRequested, &panel,
                     &orvel::app::Panel::endAsEnd);
    panel.start();
    const int status = application.exec();
    return endSignals.received() ? 128 + endSignals.received() : status;
}
