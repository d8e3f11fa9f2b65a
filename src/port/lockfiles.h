#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace orvel::port {

// Other programs' lock files of serial devices, read in one place: one list of folders, one
// rule for the names a device goes by, one reader. The device menu, the why-line of a failed
// open and the open itself all ask here, so they always name the same holder.

// Where lock files of serial devices are kept, in the order they are looked at; the serial
// port makes its own in the first of them it can write.
const QStringList &systemLockFolders();

// The folder where this program makes its lock files; empty when none can be written.
QString lockFolder();

// The lock file name the serial port itself uses for a device: "LCK.." and the device's name
// below /dev, each "/" written as "_" (LCK..ttyUSB0, LCK..pts_3). A path outside /dev keeps
// its folders (LCK.._home_me_port).
QString lockFileName(const QString &path);

// Every lock file name a device goes by: the form above for the name given and for the
// device a link leads to, and each one's file name alone (LCK..usb-Maker-if00-port0 for
// /dev/serial/by-id/usb-Maker-if00-port0), but for a bare number (pts/3).
QStringList lockFileNames(const QString &path);

// The first bytes of a lock file, or nothing. Anyone can leave something under a lock file's
// name in /tmp: only a regular file is read, opened without waiting, so that a FIFO there
// never holds up the panel.
std::optional<QByteArray> readLockFile(const QString &file);

// The pid in a lock file's first bytes: ASCII (the traditional form, and the first line of
// a lock of this panel's kind) or, in the oldest form, a binary int; 0 when there is none.
qint64 lockFilePid(const QByteArray &content);

// A process named by a lock file: its pid, its name (empty when it has ended or the system
// does not say) and the file; stale when the process has ended.
struct LockHolder
{
    qint64 pid = 0;
    QString process;
    QString lockFile;
    bool alive = false;

    // "minicom (process 1234)", or "process 1234" for a process without a name.
    QString describe() const;
};

// The process a lock file names, alive or stale; nothing for a file that is not a regular
// file or names no pid.
std::optional<LockHolder> lockFileHolder(const QString &file);

// Every lock file that names the device, under any of its names, in the order of `folders`
// and then of lockFileNames(), alive or stale.
std::vector<LockHolder> deviceLocks(const QString &path, const QStringList &folders = systemLockFolders());

// Who holds the device: the first live process its lock files name; nothing when none does.
std::optional<LockHolder> deviceHolder(const QString &path, const QStringList &folders = systemLockFolders());

// The name of a running process as the system gives it, cut at its first control character;
// empty when there is none.
QString processName(qint64 pid);

} // namespace orvel::port
