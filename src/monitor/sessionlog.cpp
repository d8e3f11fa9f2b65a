#include "monitor/sessionlog.h"

#include "monitor/trafficrecord.h"
#include "settings/settingsstore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel::monitor {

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

} // namespace

SessionLog::~SessionLog()
{
    closeFile();
}

SessionLog::SessionLog(SessionLog &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_folder(std::move(other.m_folder)),
      m_path(std::move(other.m_path)), m_day(std::move(other.m_day)), m_part(other.m_part),
      m_fileBytes(other.m_fileBytes), m_failure(std::move(other.m_failure))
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
        m_fileBytes = other.m_fileBytes;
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
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (ownFile ? O_NONBLOCK | O_NOFOLLOW : 0);
    const int descriptor = ::open(native.constData(), flags, 0644);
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
    m_fileBytes = known ? qint64(info.st_size) : 0;
    return true;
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
        if (QFile::remove(file.absoluteFilePath()))
            total -= file.size();
    }
}

bool SessionLog::write(const Entry &entry)
{
    if (!isOpen())
        return false;
    if (!m_folder.isEmpty()) {
        const QString day = dayOf(entry);
        if ((day != m_day || m_fileBytes >= kPartBytes) && !moveTo(day))
            return false;
    }
    QByteArray line = logLine(entry).toUtf8();
    line.append('\n');
    // One write per line: what was recorded is in the file before the next entry comes.
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t written =
            ::write(m_descriptor, line.constData() + done, std::size_t(line.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("The session log stopped: %1 cannot be written (%2).")
                     .arg(m_path, systemReason(errno)));
            return false;
        }
        done += written;
    }
    m_fileBytes += line.size();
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
