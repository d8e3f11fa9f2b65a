#pragma once

#include "port/portnumber.h"

#include <QtGlobal>

namespace orvel::port {

// The port the operator has chosen, as start-up, the main window's COM button and the port
// dialog share it; the program makes one, and nothing else sees it.
struct PortChoice
{
    // The port number chosen or in use; only 1 to 15 are usable, 0 means none chosen.
    qint16 ComPortNo = 0;
    // ComPortNo as it was when the COM button opened the port dialog; Cancel returns to it.
    qint16 ComPortBackup = 0;
};

} // namespace orvel::port
