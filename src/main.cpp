#include "app/panel.h"
#include "system/endsignals.h"
#include "system/filesizelimit.h"

#include <QApplication>
#include <QStyleFactory>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

constexpr const char *kUsage =
    "Usage: orvel-panel [--help] [--version]\n"
    "The ORVEL panel: sends a data projector's control commands over an RS-232C line (or a\n"
    "network line to a serial-device server) and shows every character sent and received.\n"
    "It opens the port chosen last in its port dialog, stored in ~/.config/ORVEL/ORVEL.conf\n"
    "($XDG_CONFIG_HOME/ORVEL); its session log is in ~/.local/state/ORVEL/log/.\n"
    "\n"
    "  -h, --help     Print this text and end.\n"
    "  -v, --version  Print the version and end.\n"
    "\n"
    "Qt's own options (-platform, -style, -display ...) are taken as well.\n"
    "Without a projector: ./run in the source folder starts the panel against orvel-projector-sim.\n";

// --help and --version are answered before anything else: no window, no port, no display needed.
// Returns the exit status when one of them was asked for.
std::optional<int> answerInformationOptions(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (std::strcmp(argument, "--") == 0)
            break;
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
            std::strcmp(argument, "-?") == 0) {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
        if (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-v") == 0) {
            std::printf("orvel-panel %s\n", ORVEL_VERSION);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
    }
    return std::nullopt;
}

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
    if (const std::optional<int> status = answerInformationOptions(argc, argv))
        return *status;
    if (!displayAvailable()) {
        std::fprintf(stderr, "orvel-panel: no display (DISPLAY is not set). The panel is a desktop window: "
                             "start it on a desktop, or from one over ssh -X; the README's \"Without a "
                             "display\" shows how to watch it on a virtual display through VNC.\n");
        return 2;
    }

    orvel::system::failWritesPastFileSizeLimit();

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ORVEL"));
    QApplication::setApplicationName(QStringLiteral("ORVEL"));
    // Ties the windows to the desktop entry, and so to its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("orvel-panel"));
    // Buttons are drawn in colours of their own; Fusion honours them on every platform.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // Asked to end by a signal (logout, Ctrl+C, kill), the panel ends as END ends it.
    orvel::system::EndSignals endSignals;
    orvel::app::Panel panel;
    QObject::connect(&endSignals, &orvel::system::EndSignals::endRequested, &panel,
                     &orvel::app::Panel::endAsEnd);
    panel.start();
    const int status = application.exec();
    return endSignals.received() ? 128 + endSignals.received() : status;
}
