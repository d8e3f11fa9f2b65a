#pragma once

#include <QString>

namespace orvel::link {

// What stands against opening a path as the projector's line, found before anything is
// opened: a terminal that is no serial port (the panel's own, the console, the
// pseudo-terminal multiplexer, a virtual console), named directly or through a link.
// Empty when nothing does; otherwise a why-line that begins with the path.
QString deviceObjection(const QString &path);

} // namespace orvel::link
