#pragma once

#include <QString>

namespace orvel::link {

// What stands against opening a path as the projector's line, found before anything is
// opened: a terminal that is no serial port (the panel's own, the console, the
// pseudo-terminal multiplexer, a virtual console), named directly or through a link;
// a folder, a pipe, a file, a disk or another kind of device; a name too long to be one.
// Empty when nothing does; otherwise a why-line that begins with the path.
QString deviceObjection(const QString &path);

} // namespace orvel::link
