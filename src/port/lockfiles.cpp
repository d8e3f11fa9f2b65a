/*
 * Finds out which process, if any, holds a serial device, by reading the lock files other programs
 * leave for it. A device path becomes every lock file name it may go by, and each name is looked
 * for in each lock folder. Each file found is read without blocking, parsed for a pid and checked
 * against the running processes. deviceLocks gathers every holder, live or stale, and deviceHolder
 * keeps the first live one, so the order of folders and of names decides which holder is reported.
 * The folder list is built once and shared by every call.
 */
#include "port/lockfiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel::port {

namespace {

bool isRunning(qint64 pid)
{
    // A pid of 0 or below would make kill address a process group rather than one process, and a
    // value beyond pid_t would be cut short by the cast, so both count as not running. Signal 0
    // only checks that the process exists.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Another user's process answers "not permitted": it runs all the same.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// A process names itself: keep the first line of printable text, so that no tab, line break
// or escape reaches a menu, a tooltip or a why-line.
QString printableStart(const QString &text)
{
    qsizetype end = 0;
    // Stops at the first character that is not printable; a trailing newline, as /proc comm text
    // ends with, is cut here too.
    while (end < text.size() && text[end].isPrint())
        ++end;
    return text.left(end).trimmed();
}

} // namespace

const QStringList &systemLockFolders()
{
    // Built on first use and kept for the life of the program, so the returned reference stays
    // valid.
    static const QStringList folders = {
        QStringLiteral("/var/lock"),         QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),   QStringLiteral("/tmp"),       QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock"),
    };
    return folders;
}

QString lockFolder()
{
    // The first folder in list order that is a writable directory wins, e.g. /var/lock before /tmp
    // when both are writable.
    for (const QString &folder : systemLockFolders()) {
        const QFileInfo info(folder);
        if (info.isDir() && info.isWritable())
            return folder;
    }
    return QString();
}

QString lockFileName(const QString &path)
{
    QString name = path;
    // Only a leading "/dev/" is dropped: "/dev/pts/3" becomes "pts/3" and then "LCK..pts_3".
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(u'/', u'_');
    return QStringLiteral("LCK..") + name;
}

QStringList lockFileNames(const QString &path)
{
    QStringList names;
    // Keeps the first occurrence of each name and the order they were found in, which deviceLocks
    // follows.
    const auto add = [&names](const QString &name) {
        if (!names.contains(name))
            names << name;
    };
    // For /dev/serial/by-id/x this gives LCK..serial_by-id_x and LCK..x, then LCK..ttyUSB0 for the
    // device it leads to. The canonical path's own file name repeats that last name and is
    // skipped. A path that does not exist has an empty canonical form and adds nothing.
    for (const QString &name : {path, QFileInfo(path).canonicalFilePath()}) {
        if (name.isEmpty())
            continue;
        add(lockFileName(name));
        // A link's own name, as programs that lock by file name write it; a pseudo-terminal's
        // number alone (pts/3) names no device.
        const QString fileName = QFileInfo(name).fileName();
        bool number = false;
        // Only whether the file name parses as a number matters; the value itself is thrown away.
        fileName.toULongLong(&number);
        if (name.contains(u'/') && !number)
            add(QStringLiteral("LCK..") + fileName);
    }
    return names;
}

std::optional<QByteArray> readLockFile(const QString &file)
{
    const QByteArray native = QFile::encodeName(file);
    struct stat info = {};
    // stat follows links, so a link to a regular file is accepted, while a FIFO, a device or a
    // folder is turned away before any open.
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // O_NONBLOCK keeps open from waiting on a FIFO put in place after the stat; O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int descriptor = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    // At most 256 bytes are read, in a single read that may return fewer; a pid sits in the first
    // few.
    QByteArray content(256, Qt::Uninitialized);
    ssize_t got = -1;
    // Checked again on what was opened: the name may have been replaced in between.
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
        do {
            got = ::read(descriptor, content.data(), std::size_t(content.size()));
        } while (got < 0 && errno == EINTR);
    }
    ::close(descriptor);
    // got stays -1 when fstat fails or finds something that is not a regular file, so those cases
    // also give nothing.
    if (got < 0)
        return std::nullopt;
    // An empty file yields an empty array here, which lockFilePid then reads as no pid.
    content.truncate(got);
    return content;
}

qint64 lockFilePid(const QByteArray &content)
{
    bool ok = false;
    // With no newline, indexOf gives -1 and left returns the whole content; "  1234\n" parses as
    // 1234.
    const qint64 pid = content.left(content.indexOf('\n')).trimmed().toLongLong(&ok);
    if (ok)
        return pid;
    // Used only when the text does not parse and exactly four bytes are present; the int is read
    // in this machine's byte order.
    if (content.size() == int(sizeof(qint32))) {
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        return binary;
    }
    return 0;
}

QString LockHolder::describe() const
{
    // e.g. "minicom (process 1234)", or "process 1234" when the name is empty.
    return process.isEmpty() ? QStringLiteral("process %1").arg(pid)
                             : QStringLiteral("%1 (process %2)").arg(process).arg(pid);
}

QString processName(qint64 pid)
{
    // The comm file holds the short command name; it cannot be opened once the process has ended,
    // which gives an empty name.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return printableStart(QString::fromLocal8Bit(comm.read(256)));
}

std::optional<LockHolder> lockFileHolder(const QString &file)
{
    const std::optional<QByteArray> content = readLockFile(file);
    if (!content)
        return std::nullopt;
    const qint64 pid = lockFilePid(*content);
    // No pid, or a negative one, names no holder at all, not even a stale one.
    if (pid <= 0)
        return std::nullopt;
    // The name is looked up only for a live process, so a stale lock never shows the name of an
    // unrelated process that reuses the pid.
    const bool alive = isRunning(pid);
    return LockHolder{pid, alive ? processName(pid) : QString(), file, alive};
}

std::vector<LockHolder> deviceLocks(const QString &path, const QStringList &folders)
{
    const QStringList names = lockFileNames(path);
    std::vector<LockHolder> locks;
    // Folders form the outer loop, so every name in the first folder is tried before any name in
    // the next.
    for (const QString &folder : folders) {
        for (const QString &name : names) {
            if (std::optional<LockHolder> holder = lockFileHolder(folder + u'/' + name))
                locks.push_back(std::move(*holder));
        }
    }
    return locks;
}

std::optional<LockHolder> deviceHolder(const QString &path, const QStringList &folders)
{
    // Stale holders are skipped; the first live one in deviceLocks order is returned.
    for (LockHolder &holder : deviceLocks(path, folders)) {
        if (holder.alive)
            return std::move(holder);
    }
    return std::nullopt;
}

} // namespace orvel::port
