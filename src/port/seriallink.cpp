#include "port/seriallink.h"
#include "port/storedport.h"

#include "port/devicecheck.h"
#include "port/portnumber.h"
#include "settings/settingsstore.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QStringList>

#include <climits>

namespace orvel::port {

using line::Line;

SerialLink::SerialLink(const SettingsStore &store, QObject *parent) : QObject(parent), m_store(store)
{
    setObjectName(QStringLiteral("MSComm1"));
    // The connection starts out with the line settings it always runs with.
    m_settings = kLineSettings;
    takeLineFor(QString());

    // The watch for a lost device costs nothing while it waits: the file system says
    // when something changes. Only a device that is there but will not open yet (its
    // permissions not set so soon after it appeared) is tried again, once a second.
    m_retry.setSingleShot(true);
    m_retry.setInterval(std::chrono::seconds(1));
    connect(&m_retry, &QTimer::timeout, this, &SerialLink::watchStep);

    m_stallNotice.setSingleShot(true);
    m_stallNotice.setInterval(kStallNotice);
    connect(&m_stallNotice, &QTimer::timeout, this, [this] { setStalled(queuedBytes() > 0); });
}

SerialLink::~SerialLink()
{
    // No word of the line reaches a port that is going away.
    m_line->disconnect(this);
}

void SerialLink::takeLineFor(const QString &address)
{
    if (m_line && m_line->reopens(address)) {
        // The same kind of line opens it again: kept, closed first, its signals still ours.
        m_line->close();
        m_line->setSettings(m_settings);
        return;
    }
    if (m_line) {
        // The line before may be in the middle of its own signal (a handler of the loss opens
        // another port): closed now, deleted once that has returned.
        m_line->disconnect(this);
        m_line->close();
        Line *before = m_line.release();
        before->setParent(this);
        before->deleteLater();
    }
    m_line = line::makeLine(address);
    m_line->setSettings(m_settings);
    m_line->setOpenCheck([this](const QString &path) { return openObjection(path); });
    connect(m_line.get(), &Line::readyRead, this, [this] {
        m_heard = true;
        Q_EMIT comm(kReceiveEvent);
    });
    connect(m_line.get(), &Line::readyWrite, this, &SerialLink::drainOutput);
    connect(m_line.get(), &Line::drained, this, &SerialLink::lineDrained);
    connect(m_line.get(), &Line::opened, this, &SerialLink::lineOpened);
    connect(m_line.get(), &Line::openFailed, this, &SerialLink::lineFailed);
    connect(m_line.get(), &Line::lost, this, &SerialLink::lineLost);
}

bool SerialLink::setSettings(const QString &settings)
{
    const std::optional<line::LineSettings> parsed = line::LineSettings::fromText(settings);
    if (!parsed)
        return false;
    setSettings(*parsed);
    return true;
}

void SerialLink::setSettings(const line::LineSettings &settings)
{
    m_settings = settings;
    m_line->setSettings(m_settings);
}

void SerialLink::setPortNumber(qint16 number)
{
    m_portNumber = number;
}

QString SerialLink::device() const
{
    return isUsablePort(m_portNumber) ? deviceForPort(m_store, m_portNumber) : QString();
}

bool SerialLink::open()
{
    return openPath(device());
}

bool SerialLink::openDevicePath(const QString &path)
{
    return openPath(path);
}

bool SerialLink::openPath(const QString &path)
{
    stopWatching();
    m_openFailure.clear();
    discardOutput();
    m_aliasLock.reset();
    m_reconnecting = false;
    m_pause = {};
    ++m_opens;
    takeLineFor(path);

    if (path.isEmpty()) {
        m_openFailure = QStringLiteral("COM%1: not a port number from 1 to 15").arg(m_portNumber);
        noteState();
        Q_EMIT openFailed(m_openFailure);
        return false;
    }
    m_openDevice = path;
    switch (m_line->open(path)) {
    case Line::Opening::Opened:
        lineOpened();
        return true;
    case Line::Opening::Pending:
        noteState();
        return false;
    case Line::Opening::Failed:
        break;
    }
    lineFailed(m_line->failure());
    return false;
}

QString SerialLink::openObjection(const QString &path) const
{
    if (QString objection = deviceObjection(path); !objection.isEmpty())
        return objection;
    if (QString objection = lockFileObjection(path); !objection.isEmpty())
        return objection;
    // Another program's lock is judged here: the port's own check takes a lock that names no
    // program of its kind for stale, and removes it.
    if (const std::optional<LockHolder> holder = liveLockHolder(path)) {
        return QStringLiteral("%1: held by another program, %2 (process %3; lock file %4)")
            .arg(path, holder->process.isEmpty() ? QStringLiteral("unknown") : holder->process)
            .arg(holder->pid)
            .arg(holder->lockFile);
    }
    // The port's own lock file could not be made under a name longer than the system allows.
    const QFileInfo info(path);
    if (info.exists() && info.isWritable()) {
        if (const QString lock = lockFileName(info.canonicalFilePath()); lock.size() > NAME_MAX)
            return QStringLiteral("%1: its lock file cannot be made, the name would be %2 characters long")
                .arg(path)
                .arg(lock.size());
    }
    return QString();
}

void SerialLink::takeAliasLock(const QString &path)
{
    if (!m_line->holdsLocalDevice())
        return;
    // Reached by a link, the port is locked under the link's name too, for programs that look there.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (!target.isEmpty() && target != path && !lockFolder().isEmpty()) {
        m_aliasLock = std::make_unique<QLockFile>(lockFolder() + u'/' + lockFileName(path));
        m_aliasLock->setStaleLockTime(0);
        if (!m_aliasLock->tryLock(0))
            m_aliasLock.reset();
    }
}

bool SerialLink::waitUntilOpened()
{
    if (isOpening()) {
        QEventLoop loop;
        connect(this, &SerialLink::opened, &loop, &QEventLoop::quit);
        connect(this, &SerialLink::openFailed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return isOpen();
}

QString SerialLink::lineName() const
{
    return m_line->recordName();
}

QString SerialLink::lineSettings() const
{
    return m_line->settingsText();
}

int SerialLink::drainDescriptor() const
{
    return m_line->drainDescriptor();
}

bool SerialLink::isOpen() const
{
    return m_line->isOpen();
}

void SerialLink::close()
{
    stopWatching();
    const bool wasOpen = isOpen();
    discardOutput();
    m_aliasLock.reset();
    const bool opening = isOpening();
    m_line->close();
    if (opening) {
        // Whoever waits for the open hears that it ended.
        m_openFailure = QStringLiteral("%1: closed before it opened").arg(m_line->recordName());
        Q_EMIT openFailed(m_openFailure);
    }
    noteState();
    if (wasOpen)
        Q_EMIT closed();
}

PortState SerialLink::state() const
{
    if (isOpen())
        return m_stalled ? PortState::NotDraining : PortState::Open;
    if (isOpening())
        return PortState::Opening;
    return m_lostDevice.isEmpty() ? PortState::Closed : PortState::Lost;
}

void SerialLink::noteState()
{
    const PortState now = state();
    if (now == m_state)
        return;
    m_state = now;
    Q_EMIT stateChanged(now);
}

bool SerialLink::write(const QByteArray &text)
{
    if (!isOpen())
        return false;
    if (queuedBytes() + text.size() > kOutputQueueLimit) {
        m_refusedBytes += text.size();
        return false;
    }
    m_output.append(text);
    drainOutput();
    return true;
}

void SerialLink::drainOutput()
{
    while (!m_output.isEmpty() && isOpen()) {
        const qint64 taken = m_line->write(m_output);
        if (taken < 0)
            return; // the line failed: its loss follows from the event loop
        m_output.remove(0, taken);
        if (m_output.isEmpty())
            break;
        // Held back (the far end or the adapter's flow control): the rest goes when the line
        // takes again, and bytes that wait longer than the notice are a line not draining.
        if (!m_stalled && !m_stallNotice.isActive())
            m_stallNotice.start();
        return;
    }
    if (m_line->heldBytes() > 0) {
        if (!m_stalled && !m_stallNotice.isActive())
            m_stallNotice.start();
        return;
    }
    m_stallNotice.stop();
    setStalled(false);
}

void SerialLink::lineDrained()
{
    // A line that took all that waited is draining again.
    if (!m_output.isEmpty())
        return;
    m_stallNotice.stop();
    setStalled(false);
}

void SerialLink::discardOutput()
{
    m_output.clear();
    m_stallNotice.stop();
    setStalled(false);
}

void SerialLink::setStalled(bool stalled)
{
    if (stalled == m_stalled)
        return;
    m_stalled = stalled;
    Q_EMIT lineStalled(stalled);
    noteState();
}

QByteArray SerialLink::readAll()
{
    return m_line->readAll();
}

void SerialLink::lineOpened()
{
    m_upSince.start();
    m_heard = false;
    takeAliasLock(m_openDevice);
    if (!m_reconnecting) {
        noteState();
        Q_EMIT opened(m_line->recordName());
        return;
    }
    m_reconnecting = false;
    endWatch();
    noteState();
    Q_EMIT portReturned(m_line->recordName());
}

void SerialLink::lineFailed(const QString &why)
{
    if (!m_reconnecting) {
        m_openFailure = why;
        noteState();
        Q_EMIT openFailed(why);
        return;
    }
    m_reconnecting = false;
    if (m_line->returns() == Line::Return::ByTrying) {
        // Not back yet: the next try after a longer pause, the timer the only cost meanwhile.
        m_pause = std::min(m_pause * 2, kLongestReconnectPause);
        m_retry.start(m_pause);
    } else {
        // There, but not to be opened yet (its permissions not set so soon after it appeared).
        m_retry.start(std::chrono::seconds(1));
    }
}

void SerialLink::lineLost(const QString &reason)
{
    const Line *lost = m_line.get();
    const quint64 opens = m_opens;
    discardOutput();
    m_aliasLock.reset();
    Q_EMIT portLost(m_line->recordName(), reason);
    // A handler of the loss may have moved on already (a new open, COM); else watch.
    if (m_opens != opens || m_line.get() != lost || isOpen() || isOpening() || !m_lostDevice.isEmpty() ||
        m_line->returns() == Line::Return::Never) {
        noteState();
        return;
    }
    m_lostDevice = m_openDevice;
    if (m_line->returns() == Line::Return::ByTrying) {
        // A line on the network counts as back once it stayed up or the projector spoke on it;
        // a server that takes the connection and drops it at once is tried ever less often.
        const bool stayedUp =
            m_heard || (m_upSince.isValid() && std::chrono::milliseconds(m_upSince.elapsed()) >= kStayedUp);
        m_pause = stayedUp || m_pause.count() == 0 ? kFirstReconnectPause
                                                   : std::min(m_pause * 2, kLongestReconnectPause);
        m_retry.start(m_pause);
    } else {
        watchStep();
    }
    noteState();
}

void SerialLink::reconnect()
{
    m_reconnecting = true;
    switch (m_line->open(m_lostDevice)) {
    case Line::Opening::Opened:
        lineOpened();
        break;
    case Line::Opening::Pending:
        break;
    case Line::Opening::Failed:
        lineFailed(m_line->failure());
        break;
    }
}

void SerialLink::stopWatching()
{
    if (m_lostDevice.isEmpty())
        return;
    endWatch();
    Q_EMIT watchStopped();
    noteState();
}

void SerialLink::endWatch()
{
    m_lostDevice.clear();
    m_retry.stop();
    if (m_reconnecting) {
        m_reconnecting = false;
        m_line->close();
    }
    if (m_watcher) {
        // The watcher may be the one whose signal is running: it goes when the loop is back.
        m_watcher->disconnect(this);
        m_watcher->setParent(this);
        m_watcher.release()->deleteLater();
    }
}

void SerialLink::watchStep()
{
    if (m_lostDevice.isEmpty() || m_reconnecting || isOpen())
        return;
    if (m_line->returns() == Line::Return::ByTrying) {
        reconnect();
        return;
    }
    const QFileInfo device(m_lostDevice);
    if (device.exists()) {
        reconnect();
        if (m_lostDevice.isEmpty())
            return; // back
    }
    // Watch the nearest folder that exists: the device's own, or the one above a
    // folder that went away with the device (as /dev/serial/by-id does with the last adapter).
    QString folder = device.absolutePath();
    while (!QFileInfo::exists(folder) && QFileInfo(folder).absolutePath() != folder)
        folder = QFileInfo(folder).absolutePath();
    if (!m_watcher) {
        m_watcher = std::make_unique<QFileSystemWatcher>();
        connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, &SerialLink::watchStep);
    }
    const QStringList watched = m_watcher->directories();
    if (watched != QStringList{folder}) {
        if (!watched.isEmpty())
            m_watcher->removePaths(watched);
        m_watcher->addPath(folder);
    }
}

} // namespace orvel::port
