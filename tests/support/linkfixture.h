#pragma once

#include "port/seriallink.h"
#include "projectorend.h"
#include "settings/settingsstore.h"
#include "store.h"

namespace orvel::test {

// A serial link whose port 1 is a pseudo-terminal, with the projector at its far end.
struct LinkOnPty
{
    LinkOnPty()
    {
        temp.set(QStringLiteral("Ports/COM1"), projector.devicePath());
        link.setPortNumber(1);
    }

    TempStore temp;
    ProjectorEnd projector;
    settings::SettingsStore store;
    port::SerialLink link{store};
};

} // namespace orvel::test
