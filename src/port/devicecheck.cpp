#include "port/devicecheck.h"

#include <QFile>
#include <QFileInfo>

#include <QStringList>

#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace orvel::port {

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
        struct stat info = {};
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

QString lockFileObjection(const QString &path)
{
    // The lock file the serial port will take: in the first folder it can read where the
    // file is there already or can be made. Anything there but a regular file would stop it.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QString name = lockFileName(target.isEmpty() ? path : target);
    for (const QString &folder : systemLockFolders()) {
        const QFileInfo folderInfo(folder);
        const QString file = folder + u'/' + name;
        const QByteArray native = QFile::encodeName(file);
        struct stat info = {};
        const bool present = ::lstat(native.constData(), &info) == 0;
        if (!folderInfo.isReadable() || !(present || folderInfo.isWritable()))
            continue;
        if (present && !S_ISREG(info.st_mode))
            return QStringLiteral("%1: its lock file %2 is not a regular file; remove it")
                .arg(named(path), file);
        return QString();
    }
    return QString();
}

std::optional<LockHolder> liveLockHolder(const QString &path)
{
    // A lock of this program under the name the port itself checks is the port's to judge.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QString ownName = lockFileName(target.isEmpty() ? path : target);
    for (LockHolder &holder : deviceLocks(path)) {
        if (!holder.alive || (holder.pid == ::getpid() && QFileInfo(holder.lockFile).fileName() == ownName))
            continue;
        return std::move(holder);
    }
    return std::nullopt;
}

QString deviceObjection(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENAMETOOLONG)
            return QStringLiteral("%1...: the name is too long to be a device (%2 characters)")
                .arg(path.left(kShownNameLength))
                .arg(path.size());
        return QString(); // a missing device is the open's to report
    }
    for (const FileKind &kind : kFileKinds) {
        if ((info.st_mode & S_IFMT) == kind.type)
            return QStringLiteral("%1: %2, not a serial device")
                .arg(named(path), QString::fromLatin1(kind.what));
    }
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
    const QString subsystem = characterDeviceClass(info.st_rdev);
    if (!subsystem.isEmpty() && subsystem != QLatin1String("tty"))
        return QStringLiteral("%1: a character device of the kind \"%2\", not a serial device")
            .arg(named(path), subsystem);
    return QString();
}

} // namespace orvel::port
