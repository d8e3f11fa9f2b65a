#include "monitor/sessionlog.h"

#include "monitor/trafficrecord.h"
#include "settings/settingsstore.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel::monitor {

using namespace std::chrono_literals;

namespace {

constexpr auto kSection = "Log";
constexpr auto kFilePrefix = "orvel-";
constexpr auto kFileSuffix = ".log";
constexpr const char *kOffWords[] = {"0", "false", "no", "off"};

QString dayOf(const Entry &entry)
{
    return QDateTime::fromMSecsSinceEpoch(entry.wallMs + qint64(entry.utcOffsetS) * 1000, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd"));
}

QString partName(const QString &day, int part)
{
    const QString middle = part == 0 ? day : QStringLiteral("%1.%2").arg(day).arg(part);
    return QLatin1String(kFilePrefix) + middle + QLatin1String(kFileSuffix);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Every panel holds a shared lock on the first byte of each log file it has open, for as
// long as it has it open; pruning removes only a file on which it can take that byte for
// itself, so it never removes a file another panel is writing. Appends take the next byte
// for themselves, line by line, so two panels' lines never mix, and a line a full disk cut
// short can be taken back without touching the other's. The locks belong to the open file
// (not the process, as classic record locks do), so two logs in one process are two holders.
constexpr off_t kHeldByte = 0;
constexpr off_t kAppendByte = 1;
// A lock another panel holds is held for one write; one held longer is no panel's, and the
// log does not wait on it past this, but writes on as it would without the lock.
constexpr auto kLockWait = 250ms;

bool setLock(int descriptor, short type, off_t byte)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
}

bool waitForLock(int descriptor, short type, off_t byte)
{
    const QDeadlineTimer deadline(kLockWait);
    std::chrono::microseconds pause = 50us;
    while (!setLock(descriptor, type, byte)) {
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, 5ms);
    }
    return true;
}

// Holds the append byte of a log file while one line goes in.
class AppendTurn
{
public:
    explicit AppendTurn(int descriptor) : m_descriptor(descriptor)
    {
        m_held = waitForLock(m_descriptor, F_WRLCK, kAppendByte);
    }
    ~AppendTurn()
    {
        if (m_held)
            setLock(m_descriptor, F_UNLCK, kAppendByte);
    }
    AppendTurn(const AppendTurn &) = delete;
    AppendTurn &operator=(const AppendTurn &) = delete;

private:
    int m_descriptor;
    bool m_held = false;
};

// Removes a log file unless a panel holds it. True when the file is gone.
bool removeUnlessHeld(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int descriptor = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return errno == ENOENT;
    struct stat opened = {};
    struct stat named = {};
    bool removed = false;
    // The held byte is kept while the name goes, so a panel opening the file meanwhile waits,
    // then finds its name gone and makes the file anew.
    if (::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
        setLock(descriptor, F_WRLCK, kHeldByte) && ::lstat(native.constData(), &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        removed = ::unlink(native.constData()) == 0;
    ::close(descriptor);
    return removed;
}

// Writes all of `bytes`, going on after a short write. False with errno set when the rest
// could not be written.
bool writeWhole(int descriptor, const QByteArray &bytes, qsizetype &done)
{
    done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(descriptor, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        done += written;
    }
    return true;
}

} // namespace

SessionLog::~SessionLog()
{
    closeFile();
}

SessionLog::SessionLog(SessionLog &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_folder(std::move(other.m_folder)),
      m_path(std::move(other.m_path)), m_day(std::move(other.m_day)), m_part(other.m_part),
      m_regular(other.m_regular), m_readable(other.m_readable), m_ourEnd(other.m_ourEnd),
      m_failure(std::move(other.m_failure))
{
}

SessionLog &SessionLog::operator=(SessionLog &&other) noexcept
{
    if (this != &other) {
        closeFile();
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_folder = std::move(other.m_folder);
        m_path = std::move(other.m_path);
        m_day = std::move(other.m_day);
        m_part = other.m_part;
        m_regular = other.m_regular;
        m_readable = other.m_readable;
        m_ourEnd = other.m_ourEnd;
        m_failure = std::move(other.m_failure);
    }
    return *this;
}

QString SessionLog::defaultFolder()
{
    // A relative XDG_STATE_HOME is invalid and to be ignored.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base =
        QDir::isAbsolutePath(state) ? state : QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/ORVEL/log"));
}

LogPlace SessionLog::placeFromStore(const settings::SettingsStore &store)
{
    LogPlace place;
    const QString section = QString::fromLatin1(kSection);
    const QString enabled = store.readText(section, QStringLiteral("Enabled"), QString()).trimmed();
    for (const char *word : kOffWords) {
        if (enabled.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            place.enabled = false;
    }
    QString folder = store.readText(section, QStringLiteral("Folder"), QString()).trimmed();
    if (folder.startsWith(QStringLiteral("~/")))
        folder = QDir::homePath() + folder.mid(1);
    if (folder.isEmpty())
        folder = defaultFolder();
    else if (QDir::isRelativePath(folder))
        folder = QDir::homePath() + u'/' + folder;
    place.folder = QDir::cleanPath(folder);
    return place;
}

SessionLog SessionLog::inFolder(const QString &folder)
{
    SessionLog log;
    log.m_folder = folder;
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        log.fail(QStringLiteral("The session log is off: %1 is a file, not a folder.").arg(folder));
        return log;
    }
    if (!QDir().mkpath(folder)) {
        log.fail(QStringLiteral("The session log is off: the folder %1 cannot be made.").arg(folder));
        return log;
    }
    log.moveTo(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    return log;
}

SessionLog SessionLog::toFile(const QString &path)
{
    SessionLog log;
    log.openPath(path);
    return log;
}

bool SessionLog::openPath(const QString &path)
{
    closeFile();
    m_path = path;
    const QByteArray native = QFile::encodeName(path);
    // The day's files in the log folder are the panel's own: whatever else lies under such a
    // name (a FIFO, which would hold up the start until someone read it, or a link to
    // another file) is not written. A file named for orvel-script's --log is taken as it is.
    const bool ownFile = !m_folder.isEmpty();
    // A regular file is opened for reading too: its held byte is a shared lock, which needs
    // it, and so does the look at its last byte. Anything else is only written.
    struct stat before = {};
    const bool plain = ownFile || ::stat(native.constData(), &before) != 0 || S_ISREG(before.st_mode);
    for (int attempt = 0;; ++attempt) {
        const int common = O_CREAT | O_APPEND | O_CLOEXEC | (ownFile ? O_NONBLOCK | O_NOFOLLOW : 0);
        int descriptor = plain ? ::open(native.constData(), O_RDWR | common, 0644) : -1;
        m_readable = descriptor >= 0;
        if (descriptor < 0)
            descriptor = ::open(native.constData(), O_WRONLY | common, 0644);
        if (descriptor < 0) {
            fail(QStringLiteral("The session log is off: %1 cannot be written (%2).")
                     .arg(path, systemReason(errno)));
            return false;
        }
        struct stat info = {};
        const bool known = ::fstat(descriptor, &info) == 0;
        if (ownFile && (!known || !S_ISREG(info.st_mode))) {
            ::close(descriptor);
            fail(QStringLiteral("The session log is off: %1 is not a regular file.").arg(path));
            return false;
        }
        if (ownFile)
            ::fcntl(descriptor, F_SETFL, O_APPEND); // and waits again, as a file write does
        m_descriptor = descriptor;
        m_regular = known && S_ISREG(info.st_mode);
        m_ourEnd = -1;
        if (!m_regular || !m_readable || !waitForLock(descriptor, F_RDLCK, kHeldByte))
            return true;
        // Another panel's pruning may have taken the name away before the lock was had.
        struct stat named = {};
        if (attempt >= 3 || (::stat(native.constData(), &named) == 0 && named.st_dev == info.st_dev &&
                             named.st_ino == info.st_ino))
            return true;
        closeFile();
    }
}

bool SessionLog::moveTo(const QString &day)
{
    // A new day starts at its first part; the same day goes on to its next one.
    m_part = day == m_day ? m_part + 1 : 0;
    m_day = day;
    // A restart on the same day goes on with the part it left off in.
    while (QFileInfo(m_folder + u'/' + partName(m_day, m_part)).size() >= kPartBytes)
        ++m_part;
    if (!openPath(m_folder + u'/' + partName(m_day, m_part)))
        return false;
    pruneFolder();
    return true;
}

void SessionLog::pruneFolder()
{
    // Room is made for a whole part, so the folder stays within the cap while the part fills.
    // The log's own files are told by their name's start and end, compared as they are: a
    // wildcard filter would compile a regular expression, and load its engine, at every start.
    QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
    files.removeIf([](const QFileInfo &file) {
        const QString name = file.fileName();
        return !name.startsWith(QLatin1String(kFilePrefix)) || !name.endsWith(QLatin1String(kFileSuffix));
    });
    qint64 total = 0;
    for (const QFileInfo &file : files)
        total += file.size();
    const QString current = QFileInfo(m_path).fileName();
    for (const QFileInfo &file : files) {
        if (total + kPartBytes <= kFolderCapBytes)
            break;
        if (file.fileName() == current)
            continue;
        if (removeUnlessHeld(file.absoluteFilePath()))
            total -= file.size();
    }
}

bool SessionLog::write(const Entry &entry)
{
    if (!isOpen())
        return false;
    if (!m_folder.isEmpty()) {
        if (const QString day = dayOf(entry); day != m_day && !moveTo(day))
            return false;
    }
    QByteArray line = logLine(entry).toUtf8();
    line.append('\n');

    std::optional<AppendTurn> turn;
    struct stat info = {};
    bool known = false;
    for (int look = 0; look < 2; ++look) {
        turn.emplace(m_descriptor);
        known = m_regular && ::fstat(m_descriptor, &info) == 0;
        if (!known || m_folder.isEmpty())
            break;
        // The part's size is the file's own, whichever panels wrote it; and a file whose
        // name was taken away (by hand, or by a panel that did not look for holders) is
        // made again rather than written on unseen.
        const bool removed = info.st_nlink == 0;
        if (!removed && info.st_size < kPartBytes)
            break;
        turn.reset();
        if (!(removed ? openPath(m_path) : moveTo(m_day)))
            return false;
    }

    // A file that ends in a half line (a full disk, a program killed mid-line, a hand edit)
    // gets its line ended first, so this line is a line of its own.
    const off_t start = known ? info.st_size : -1;
    if (start > 0 && start != m_ourEnd && m_readable) {
        char last = 0;
        if (::pread(m_descriptor, &last, 1, start - 1) == 1 && last != '\n')
            line.prepend('\n');
    }
    qsizetype done = 0;
    if (!writeWhole(m_descriptor, line, done)) {
        const int error = errno;
        // What went in of a line that could not be finished is taken back, so the file ends
        // with its last whole line; only while the file ends where this line's bytes do.
        struct stat after = {};
        if (done > 0 && start >= 0 && ::fstat(m_descriptor, &after) == 0 && after.st_size == start + done) {
            [[maybe_unused]] const int undone = ::ftruncate(m_descriptor, start);
        }
        turn.reset();
        fail(QStringLiteral("The session log stopped: %1 cannot be written (%2).")
                 .arg(m_path, systemReason(error)));
        return false;
    }
    m_ourEnd = start >= 0 ? start + off_t(line.size()) : -1;
    return true;
}

void SessionLog::fail(const QString &why)
{
    closeFile();
    m_failure = why;
}

void SessionLog::closeFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

} // namespace orvel::monitor
