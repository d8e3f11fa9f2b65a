#pragma once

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

// The traditional lock file of a serial device: "LCK.." and the device's name below /dev,
// each "/" written as "_" (LCK..ttyUSB0, LCK..pts_3). A path outside /dev keeps its folders.
QString lockFileName(const QString &path);

// The folder where this program makes its lock files; empty when none can be written.
QString lockFolder();

// A process that holds the device by a lock file: its pid, its name and the file.
struct LockHolder
{
    qint64 pid = 0;
    QString process;
    QString lockFile;
};

// The live process, other than this one, whose lock file names the device, under the name
// given or the one a link points to: a link and its device are one port. The pid is read as
// ASCII (the traditional form, and the first line of a lock of this panel's kind) or as a
// binary int. A lock of a live process is never stale, whoever it belongs to.
std::optional<LockHolder> liveLockHolder(const QString &path);

// The live process a lock file names (its pid in ASCII, or as a binary int in the oldest
// form), read without waiting; nothing for a file that is not a regular file or names no live process.
std::optional<LockHolder> lockFileHolder(const QString &file);

// Why the serial port could not take its lock file for the device: something other than a
// regular file lies under the lock file's name where the port looks for it. Empty otherwise.
QString lockFileObjection(const QString &path);

// The name of a running process as the system gives it; empty when there is none.
QString processName(qint64 pid);

} // namespace orvel::port
