#include "link/devicecheck.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace orvel::link {

namespace {

// Character devices that are terminals but never a line to a projector: writing frames to
// them would switch someone's console to raw 9600 baud.
struct RefusedTerminal
{
    unsigned int major;
    unsigned int firstMinor;
    unsigned int lastMinor;
    const char *what;
};

constexpr RefusedTerminal kRefusedTerminals[] = {
    {5, 0, 0, "the panel's own terminal (/dev/tty), not a serial port"},
    {5, 1, 1, "the system console, not a serial port"},
    {5, 2, 2, "the pseudo-terminal multiplexer, not a serial port"},
    {4, 0, 63, "a virtual console, not a serial port"},
};

// Long names are cut to this many characters in a why-line.
constexpr qsizetype kShownNameLength = 60;

// What a path is when it is no device at all.
struct FileKind
{
    mode_t type;
    const char *what;
};

constexpr FileKind kFileKinds[] = {
    {S_IFDIR, "a folder"},  {S_IFIFO, "a named pipe (FIFO)"},     {S_IFREG, "a regular file"},
    {S_IFSOCK, "a socket"}, {S_IFBLK, "a block device (a disk)"},
};

// The kernel's class of a character device ("tty", "mem", "misc"...), from sysfs without
// opening it; empty where sysfs does not say (pseudo-terminals have no entry there).
QString characterDeviceClass(dev_t device)
{
    const QFileInfo subsystem(
        QStringLiteral("/sys/dev/char/%1:%2/subsystem").arg(::major(device)).arg(::minor(device)));
    const QString target = subsystem.symLinkTarget();
    return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

// The device number of the panel's controlling terminal, from /proc/self/stat; 0 without one.
dev_t controllingTerminal()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may hold spaces; the fields after it are plain.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // state, ppid, pgrp, session, tty_nr
    return fields.size() > 4 ? dev_t(fields[4].toLongLong()) : 0;
}

// The terminal the panel was started from: its controlling terminal or one of its standard streams.
bool isPanelsOwnTerminal(dev_t device)
{
    const dev_t own = controllingTerminal();
    if (own != 0 && own == device)
        return true;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat info
        {
        };
        if (::isatty(fd) && ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device)
            return true;
    }
    return false;
}

QString named(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty() || target == path)
        return path;
    return QStringLiteral("%1 (a link to %2)").arg(path, target);
}

} // namespace

QString deviceObjection(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QString(); // a missing device is the open's to report
    if (!S_ISCHR(info.st_mode))
        return QString();

    const unsigned int major = ::major(info.st_rdev);
    const unsigned int minor = ::minor(info.st_rdev);
    for (const RefusedTerminal &refused : kRefusedTerminals) {
        if (major == refused.major && minor >= refused.firstMinor && minor <= refused.lastMinor)
            return QStringLiteral("%1: %2").arg(named(path), QString::fromLatin1(refused.what));
    }
    if (isPanelsOwnTerminal(info.st_rdev))
        return QStringLiteral("%1: the terminal the panel was started from, not a serial port")
            .arg(named(path));
    return QString();
}

} // namespace orvel::link
