#pragma once

#include "port/lockfiles.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace orvel::port {

// What stands against opening a path as the projector's line, found before anything is
// opened: a terminal that is no serial port (the panel's own, the console, the
// pseudo-terminal multiplexer, a virtual console), named directly or through a link;
// a folder, a pipe, a file, a disk or another kind of device; a name too long to be one.
// Empty when nothing does; otherwise a why-line that begins with the path.
QString deviceObjection(const QString &path);

// Who holds the device against the open: the holder the device menu names (deviceHolder()),
// passing over a lock of this program under the name the port itself locks, which the port
// judges for itself. A link and its device are one port; a lock of a live process is never
// stale, whoever it belongs to.
std::optional<LockHolder> liveLockHolder(const QString &path);

// Why the serial port could not take its lock file for the device: something other than a
// regular file lies under the lock file's name where the port looks for it. Empty otherwise.
QString lockFileObjection(const QString &path);

} // namespace orvel::port
