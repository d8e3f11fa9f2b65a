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
    static QApplication application(*argc, *argv);
}

} // namespace orvel::fuzz
