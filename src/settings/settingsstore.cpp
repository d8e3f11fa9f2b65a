#include "settings/settingsstore.h"

#include "settings/initext.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvel::settings {

using namespace std::chrono_literals;

namespace {

constexpr auto kFolder = "ORVEL";
constexpr auto kFileName = "ORVEL.conf";

QString absoluteFromEnvironment(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    return value.startsWith(u'/') ? value : QString();
}

QString homeFolder()
{
    QString home = absoluteFromEnvironment("HOME");
    if (home.isEmpty()) {
        // HOME unset or relative: the account's own home folder.
        if (const passwd *account = ::getpwuid(::getuid()); account && account->pw_dir)
            home = QFile::decodeName(account->pw_dir);
        if (!home.startsWith(u'/'))
            return QString();
    }
    return home;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct Loaded
{
    QByteArray bytes;
    QString failure; // empty: read (or no file yet)
};

// Only a regular file is opened, and never in a way that can block: a FIFO or a
// device at the store's path is refused before anything waits on it.
Loaded load(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    if (::stat(name.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return {{}, QStringLiteral("%1 cannot be read: %2.").arg(path, errnoText(errno))};
    }
    const auto refusal = [&path](const struct stat &file) -> QString {
        if (!S_ISREG(file.st_mode))
            return QStringLiteral("%1 is not a regular file.").arg(path);
        if (file.st_size > SettingsStore::kMaxBytes)
            return QStringLiteral("%1 holds %2 bytes, far more than a settings store ever does (at most %3).")
                .arg(path)
                .arg(qint64(file.st_size))
                .arg(SettingsStore::kMaxBytes);
        return QString();
    };
    if (QString why = refusal(info); !why.isEmpty())
        return {{}, why};

    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {{}, QStringLiteral("%1 cannot be read: %2.").arg(path, errnoText(errno))};
    Loaded loaded;
    // Swapped for something else since the look above? A file that cannot even be looked
    // at is as unreadable as one that fails to read: never an empty store to write over.
    if (::fstat(fd, &info) != 0) {
        loaded.failure = QStringLiteral("%1 cannot be read: %2.").arg(path, errnoText(errno));
    } else if (QString why = refusal(info); !why.isEmpty()) {
        loaded.failure = why;
    } else {
        loaded.bytes.resize(SettingsStore::kMaxBytes + 1);
        qsizetype got = 0;
        while (got < loaded.bytes.size()) {
            const ssize_t n = ::read(fd, loaded.bytes.data() + got, size_t(loaded.bytes.size() - got));
            if (n > 0) {
                got += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n < 0)
                    loaded.failure = QStringLiteral("%1 cannot be read: %2.").arg(path, errnoText(errno));
                break;
            }
        }
        loaded.bytes.truncate(got);
        if (got > SettingsStore::kMaxBytes)
            loaded.failure = QStringLiteral("%1 holds more than %2 bytes, far more than a settings store "
                                            "ever does.")
                                 .arg(path)
                                 .arg(SettingsStore::kMaxBytes);
    }
    ::close(fd);
    if (!loaded.failure.isEmpty())
        loaded.bytes.clear();
    return loaded;
}

// Writes the new store beside the old one and renames it over it: the store is the
// old file or the new one, whole, whatever happens meanwhile. Every write is
// checked, a short one too (a full disk, a file size limit), before the rename.
QString replaceWhole(const QString &path, const QString &target, const QByteArray &bytes)
{
    const QByteArray name = QFile::encodeName(target);
    QByteArray temporary = name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return QStringLiteral("%1 cannot be written: %2.").arg(path, errnoText(errno));
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return QStringLiteral("%1 cannot be written: %2.").arg(path, errnoText(error));
    };
    struct stat old = {};
    const mode_t mode = ::stat(name.constData(), &old) == 0 ? (old.st_mode & 07777) : 0600;
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return fail(n < 0 ? errno : EIO);
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return QStringLiteral("%1 cannot be written: %2.").arg(path, errnoText(error));
    }
    if (::rename(temporary.constData(), name.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return QStringLiteral("%1 cannot be written: %2.").arg(path, errnoText(error));
    }
    return QString();
}

// A link (a store kept in a dotfiles folder) stays a link: its target is replaced, and
// locked, so two links to one store share one lock.
QString fileBehind(const QString &path)
{
    if (const QFileInfo info(path); info.isSymLink())
        return info.symLinkTarget();
    return path;
}

// The store's lock file lies beside it, named as Qt's own settings name theirs, so a
// program that keeps this file through them waits for us and we for it. A lock is taken
// over only when it is certainly stale: the process it names has ended (or the number now
// belongs to another program), or it names no process at all (its maker ended before
// writing its name) and is older than kUnnamedStale. A live writer's lock is never taken
// over, however long it is held: not by its age, and not at all while its maker holds
// the flock it takes on the lock file, which Qt must get before it removes one.
QString takeLock(QLockFile &lock, const QString &path, std::chrono::milliseconds wait)
{
    constexpr auto kUnnamedStale = 30s;
    constexpr auto kLongestPause = 10ms;
    lock.setStaleLockTime(0);
    const QDeadlineTimer deadline(wait);
    std::chrono::milliseconds pause = 1ms;
    const QByteArray lockName = QFile::encodeName(lock.fileName());
    for (;;) {
        // Reading who holds it would wait forever on a FIFO put there.
        if (struct stat info = {}; ::lstat(lockName.constData(), &info) == 0 && !S_ISREG(info.st_mode))
            return QStringLiteral("%1 cannot be written: its lock file %2 is not a regular file.")
                .arg(path, lock.fileName());
        if (lock.tryLock(0ms))
            break;
        if (lock.error() != QLockFile::LockFailedError)
            return QStringLiteral("%1 cannot be written: its lock file %2 cannot be made (%3).")
                .arg(path, lock.fileName(),
                     lock.error() == QLockFile::PermissionError ? QStringLiteral("no permission")
                                                                : QStringLiteral("the disk may be full"));
        qint64 pid = 0;
        QString host;
        QString program;
        const bool named = lock.getLockInfo(&pid, &host, &program);
        if (!named) {
            const QFileInfo info(lock.fileName());
            const QDateTime made = info.lastModified();
            if (info.exists() && made.isValid() &&
                made.msecsTo(QDateTime::currentDateTime()) >
                    std::chrono::milliseconds(kUnnamedStale).count() &&
                lock.removeStaleLockFile())
                continue;
        }
        if (deadline.hasExpired()) {
            const QString who = named ? QStringLiteral("%1, process %2").arg(program.left(80)).arg(pid)
                                      : QStringLiteral("its lock file is %1").arg(lock.fileName());
            return QStringLiteral("%1 was not changed: another program is writing it (%2). Try again.")
                .arg(path, who);
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::nanoseconds>(pause, deadline.remainingTimeAsDuration()));
        pause = std::min(pause * 2, kLongestPause);
    }
    return QString();
}

} // namespace

QString SettingsStore::filePath()
{
    QString base = absoluteFromEnvironment("XDG_CONFIG_HOME");
    if (base.isEmpty()) {
        const QString home = homeFolder();
        if (home.isEmpty())
            return QString();
        base = home + QStringLiteral("/.config");
    }
    return QStringLiteral("%1/%2/%3").arg(base, QLatin1String(kFolder), QLatin1String(kFileName));
}

QString SettingsStore::readFailure() const
{
    const QString path = filePath();
    return path.isEmpty() ? QString() : load(path).failure;
}

QString SettingsStore::readText(const QString &section, const QString &key, const QString &defaultText) const
{
    const QString path = filePath();
    if (path.isEmpty())
        return defaultText;
    const Loaded loaded = load(path);
    return IniText(loaded.bytes).value(section, key).value_or(defaultText);
}

bool SettingsStore::writeText(const QString &section, const QString &key, const QString &text)
{
    const auto fail = [this](const QString &why) {
        m_writeFailure = why;
        return false;
    };
    const QString path = filePath();
    if (path.isEmpty())
        return fail(QStringLiteral("There is no home folder to keep the settings in."));
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("The folder %1 cannot be made.").arg(folder));

    // Read, change and replace under the lock, so that a key another program writes
    // meanwhile is read here before this write replaces the file.
    const QString target = fileBehind(path);
    QLockFile lock(target + QStringLiteral(".lock"));
    if (const QString why = takeLock(lock, path, m_lockWait); !why.isEmpty())
        return fail(why);
    const Loaded loaded = load(path);
    if (!loaded.failure.isEmpty())
        return fail(loaded.failure);

    IniText ini(loaded.bytes);
    ini.setValue(section, key, text);
    const QByteArray bytes = ini.bytes();
    if (bytes == loaded.bytes && QFileInfo::exists(path)) {
        m_writeFailure.clear();
        return true;
    }

    // A file the operator made read-only is left as it is, although its folder would let it be replaced.
    if (QFileInfo::exists(path) && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return fail(QStringLiteral("%1 is read-only.").arg(path));

    if (const QString why = replaceWhole(path, target, bytes); !why.isEmpty())
        return fail(why);
    m_writeFailure.clear();
    return true;
}

} // namespace orvel::settings
