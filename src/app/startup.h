#pragma once

#include "ui/main/startuphost.h"

namespace orvel::port {
struct PortChoice;
class SerialLink;
} // namespace orvel::port

namespace orvel::settings {
class SettingsStore;
}

namespace orvel::app {

using ui::StartUpHost;

enum class StartUpResult
{
    PortOpened,
    // A port on the network is still connecting: the window shows meanwhile, and a
    // failure then brings up the port dialog as a failed open does.
    PortOpening,
    DialogShown,
};

// Runs once, when the main window loads and before it is first shown. It never waits.
StartUpResult runStartUp(StartUpHost &host, port::PortChoice &choice, const settings::SettingsStore &store,
                         port::SerialLink &link);

} // namespace orvel::app
