#pragma once

#include "link/globals.h"
#include "link/seriallink.h"
#include "link/settingsstore.h"
#include "monitor/trafficmonitor.h"

#include <QApplication>

// What the fuzz targets build once and feed input after input: the program's
// shared values and its serial link (never opened: sends go nowhere).
namespace orvel::fuzz {

struct LinkRig
{
    link::Globals globals;
    link::SettingsStore store;
    link::SerialLink link{store};
};

struct MonitorRig : LinkRig
{
    monitor::TrafficMonitor monitor{globals, link};
};

// Widgets on the offscreen platform, for the targets that drive a window.
inline void startWidgets(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the process: destroyed among the exit handlers, after the
    // toolkit's own thread storage has begun to go, the application crashes in its cleanup.
    static QApplication *application = new QApplication(*argc, *argv);
    Q_UNUSED(application);
}

} // namespace orvel::fuzz
