#pragma once

#include "ui/main/startuphost.h"

namespace orvel::port {
struct Globals;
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
    DialogShown,
};

// Runs once, when the main window loads and before it is first shown.
StartUpResult runStartUp(StartUpHost &host, port::Globals &globals, const settings::SettingsStore &store,
                         port::SerialLink &link);

} // namespace orvel::app
