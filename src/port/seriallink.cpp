#include "port/seriallink.h"
#include "port/storedport.h"

#include "port/devicecheck.h"
#include "port/globals.h"
#include "settings/settingsstore.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orvel::port {

using line::isRemoteAddress;
using line::RemoteAddress;
using line::remoteAddress;
using line::SocketLine;

namespace {

// How the serial port names each of the line's parities and stop bits.
struct PortParity
{
    line::Parity parity;
    QSerialPort::Parity port;
};

constexpr PortParity kPortParities[] = {
    {line::Parity::None, QSerialPort::NoParity},     {line::Parity::Even, QSerialPort::EvenParity},
    {line::Parity::Odd, QSerialPort::OddParity},     {line::Parity::Mark, QSerialPort::MarkParity},
    {line::Parity::Space, QSerialPort::SpaceParity},
};

struct PortStopBits
{
    line::StopBits stopBits;
    QSerialPort::StopBits port;
};

constexpr PortStopBits kPortStopBits[] = {
    {line::StopBits::One, QSerialPort::OneStop},
    {line::StopBits::OneAndHalf, QSerialPort::OneAndHalfStop},
    {line::StopBits::Two, QSerialPort::TwoStop},
};

QString describeOpenError(QSerialPort::SerialPortError error, const QString &device)
{
    const QFileInfo info(device);
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("%1: no such device").arg(device);
    case QSerialPort::PermissionError:
        if (info.exists() && !info.isWritable())
            return QStringLiteral(
                       "%1: permission denied (add your user to the dialout group and log in again)")
                .arg(device);
        if (const QString lock = lockFileName(info.canonicalFilePath()); lock.size() > NAME_MAX)
            return QStringLiteral("%1: its lock file cannot be made, the name would be %2 characters long")
                .arg(device)
                .arg(lock.size());
        return QStringLiteral("%1: held by another program").arg(device);
    case QSerialPort::OpenError:
        return QStringLiteral("%1: already open").arg(device);
    default:
        return QStringLiteral("%1: cannot be opened").arg(device);
    }
}

} // namespace

SerialLink::SerialLink(const SettingsStore &store, QObject *parent) : QObject(parent), m_store(store)
{
    setObjectName(QStringLiteral("MSComm1"));
    // The connection starts out with the line settings it always runs with.
    setSettings(kLineSettings);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    connect(&m_port, &QSerialPort::readyRead, this, [this] { Q_EMIT comm(kReceiveEvent); });
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialLink::handleError);

    // The watch for a lost device costs nothing while it waits: the file system says
    // when something changes. Only a device that is there but will not open yet (its
    // permissions not set so soon after it appeared) is tried again, once a second.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &SerialLink::watchStep);
    m_retry.setSingleShot(true);
    m_retry.setInterval(std::chrono::seconds(1));
    connect(&m_retry, &QTimer::timeout, this, &SerialLink::watchStep);

    connect(&m_remote, &SocketLine::readyRead, this, [this] {
        m_heard = true;
        Q_EMIT comm(kReceiveEvent);
    });
    // A server that takes all that waited is draining again.
    connect(&m_remote, &SocketLine::drained, this, [this] {
        m_stallNotice.stop();
        setStalled(false);
    });
    connect(&m_remote, &SocketLine::opened, this, &SerialLink::remoteOpened);
    connect(&m_remote, &SocketLine::openFailed, this, &SerialLink::remoteFailed);
    connect(&m_remote, &SocketLine::lost, this, &SerialLink::remoteLost);

    m_stallNotice.setSingleShot(true);
    m_stallNotice.setInterval(kStallNotice);
    connect(&m_stallNotice, &QTimer::timeout, this, [this] { setStalled(queuedBytes() > 0); });
}

SerialLink::~SerialLink() = default;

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
    m_port.setBaudRate(settings.baudRate);
    for (const PortParity &row : kPortParities) {
        if (row.parity == settings.parity)
            m_port.setParity(row.port);
    }
    m_port.setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits));
    for (const PortStopBits &row : kPortStopBits) {
        if (row.stopBits == settings.stopBits)
            m_port.setStopBits(row.port);
    }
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
    if (m_port.isOpen())
        closeDevice();
    m_remote.close();

    if (path.isEmpty()) {
        m_openFailure = QStringLiteral("COM%1: not a port number from 1 to 15").arg(m_portNumber);
        noteState();
        Q_EMIT openFailed(m_openFailure);
        return false;
    }
    if (isRemoteAddress(path)) {
        const std::optional<RemoteAddress> address = remoteAddress(path);
        if (!address) {
            m_openFailure = QStringLiteral("%1: not a server address (write it as tcp://HOST:PORT or "
                                           "rfc2217://HOST:PORT, an IPv6 host in brackets)")
                                .arg(path);
            noteState();
            Q_EMIT openFailed(m_openFailure);
            return false;
        }
        m_openDevice = path;
        m_pause = {};
        m_remote.open(*address);
        noteState();
        return false;
    }
    const bool done = openDevice(path);
    noteState();
    if (done)
        Q_EMIT opened(path);
    else
        Q_EMIT openFailed(m_openFailure);
    return done;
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

bool SerialLink::openDevice(const QString &path)
{
    // Judged before anything is opened: opening a terminal can already change it.
    m_openFailure = deviceObjection(path);
    if (m_openFailure.isEmpty())
        m_openFailure = lockFileObjection(path);
    if (!m_openFailure.isEmpty())
        return false;
    // Another program's lock is judged here: the port's own check takes a lock that names no
    // program of its kind for stale, and removes it.
    if (const std::optional<LockHolder> holder = liveLockHolder(path)) {
        m_openFailure =
            QStringLiteral("%1: held by another program, %2 (process %3; lock file %4)")
                .arg(path, holder->process.isEmpty() ? QStringLiteral("unknown") : holder->process)
                .arg(holder->pid)
                .arg(holder->lockFile);
        return false;
    }
    // Opened by the name a link points to, so the lock the port takes is the device's own,
    // whatever name the device was reached by.
    const QString target = QFileInfo(path).canonicalFilePath();
    m_port.setPortName(target.isEmpty() ? path : target);
    m_port.clearError();
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_openFailure = describeOpenError(m_port.error(), path);
        m_port.clearError();
        return false;
    }
    // The port holds the device by its lock file and by an advisory lock on the device, which
    // the system drops when the program ends however it ends, rather than by the terminal's
    // exclusive mode: a program killed outright would leave that set on a terminal that is
    // still open elsewhere (a pseudo-terminal's far end), and no user but root could open it again.
    const int handle = int(m_port.handle());
    ::ioctl(handle, TIOCNXCL);
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        closeDevice();
        m_port.clearError();
        m_openFailure = QStringLiteral("%1: held by another program (it locks the device)").arg(path);
        return false;
    }
    // Reached by a link, the port is locked under the link's name too, for programs that look there.
    if (!target.isEmpty() && target != path && !lockFolder().isEmpty()) {
        m_aliasLock = std::make_unique<QLockFile>(lockFolder() + u'/' + lockFileName(path));
        m_aliasLock->setStaleLockTime(0);
        if (!m_aliasLock->tryLock(0))
            m_aliasLock.reset();
    }
    m_losing = false;
    m_openDevice = path;
    return true;
}

void SerialLink::closeDevice()
{
    // The advisory lock belongs to the open file, which a duplicate of the descriptor keeps
    // open (the drain clock's, waiting on a stalled line): given up here, explicitly, so the
    // port can be opened again at once, by this program or another.
    if (m_port.isOpen())
        ::flock(int(m_port.handle()), LOCK_UN);
    m_port.close();
}

QString SerialLink::lineSettings() const
{
    if (m_remote.isOpen())
        return m_remote.settingsText();
    if (!m_port.isOpen())
        return QString();
    line::LineSettings settings;
    settings.baudRate = m_port.baudRate();
    for (const PortParity &row : kPortParities) {
        if (row.port == m_port.parity())
            settings.parity = row.parity;
    }
    settings.dataBits = std::uint8_t(m_port.dataBits());
    for (const PortStopBits &row : kPortStopBits) {
        if (row.port == m_port.stopBits())
            settings.stopBits = row.stopBits;
    }
    return settings.text();
}

int SerialLink::drainDescriptor() const
{
    return m_port.isOpen() ? int(m_port.handle()) : -1;
}

bool SerialLink::isOpen() const
{
    return m_port.isOpen() || m_remote.isOpen();
}

void SerialLink::close()
{
    stopWatching();
    const bool wasOpen = isOpen();
    m_losing = false;
    m_lossReason.clear();
    discardOutput();
    m_aliasLock.reset();
    if (m_port.isOpen())
        closeDevice();
    const bool opening = isOpening();
    m_remote.close();
    if (opening) {
        // Whoever waits for the open hears that it ended.
        m_openFailure = QStringLiteral("%1: closed before it opened").arg(m_openDevice);
        Q_EMIT openFailed(m_openFailure);
    }
    noteState();
    if (wasOpen)
        Q_EMIT closed();
}

PortState SerialLink::state() const
{
    if (isOpen() && !m_losing)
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
    if (m_remote.isOpen()) {
        // The same bound as the device's queue, on what the socket holds back.
        if (m_remote.queuedBytes() + text.size() > kOutputQueueLimit || !m_remote.write(text)) {
            m_refusedBytes += text.size();
            return false;
        }
        // Bytes the server has not taken within the notice: a line that is not draining.
        if (m_remote.queuedBytes() > 0 && !m_stalled && !m_stallNotice.isActive())
            m_stallNotice.start();
        return true;
    }
    if (!m_port.isOpen() || m_losing)
        return false;
    if (m_output.size() + text.size() > kOutputQueueLimit) {
        m_refusedBytes += text.size();
        return false;
    }
    m_output.append(text);
    drainOutput();
    return true;
}

void SerialLink::drainOutput()
{
    // Written to the driver directly: a full buffer answers "try again", which is no error
    // of the line, while the port's own writer would report it as one.
    while (!m_output.isEmpty() && m_port.isOpen() && !m_losing) {
        const ssize_t written = ::write(int(m_port.handle()), m_output.constData(), size_t(m_output.size()));
        if (written > 0) {
            m_output.remove(0, written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!m_writable) {
                m_writable = std::make_unique<QSocketNotifier>(m_port.handle(), QSocketNotifier::Write, this);
                connect(m_writable.get(), &QSocketNotifier::activated, this, &SerialLink::drainOutput);
            }
            m_writable->setEnabled(true);
            if (!m_stalled && !m_stallNotice.isActive())
                m_stallNotice.start();
            return;
        }
        loseWhileWriting(written < 0 ? errno : EIO);
        return;
    }
    if (m_writable)
        m_writable->setEnabled(false);
    m_stallNotice.stop();
    setStalled(false);
}

void SerialLink::discardOutput()
{
    m_output.clear();
    // This may run inside the notifier's own signal (a handler of lineStalled closes the port).
    if (m_writable) {
        m_writable->setEnabled(false);
        m_writable.release()->deleteLater();
    }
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

void SerialLink::loseWhileWriting(int error)
{
    if (m_losing)
        return;
    m_lossReason = qt_error_string(error);
    m_losing = true;
    QMetaObject::invokeMethod(this, &SerialLink::closeLostPort, Qt::QueuedConnection);
}

QByteArray SerialLink::readAll()
{
    if (m_remote.bytesAvailable() > 0)
        return m_remote.readAll();
    return m_port.isOpen() ? m_port.readAll() : QByteArray();
}

void SerialLink::remoteOpened()
{
    m_upSince.start();
    m_heard = false;
    if (!m_reconnecting) {
        noteState();
        Q_EMIT opened(m_openDevice);
        return;
    }
    m_reconnecting = false;
    const QString address = m_lostDevice;
    endWatch();
    noteState();
    Q_EMIT portReturned(address);
}

void SerialLink::remoteFailed(const QString &why)
{
    if (!m_reconnecting) {
        m_openFailure = why;
        noteState();
        Q_EMIT openFailed(why);
        return;
    }
    // Not back yet: the next try after a longer pause, the timer the only cost meanwhile.
    m_reconnecting = false;
    m_pause = std::min(m_pause * 2, kLongestReconnectPause);
    m_retry.start(m_pause);
}

void SerialLink::remoteLost(const QString &reason)
{
    m_stallNotice.stop();
    setStalled(false);
    Q_EMIT portLost(m_openDevice, reason);
    // A handler of the loss may have moved on already (a new open, COM); else reconnect.
    if (isOpen() || isOpening() || !m_lostDevice.isEmpty()) {
        noteState();
        return;
    }
    m_lostDevice = m_openDevice;
    const bool stayedUp =
        m_heard || (m_upSince.isValid() && std::chrono::milliseconds(m_upSince.elapsed()) >= kStayedUp);
    m_pause = stayedUp || m_pause.count() == 0 ? kFirstReconnectPause
                                               : std::min(m_pause * 2, kLongestReconnectPause);
    m_retry.start(m_pause);
    noteState();
}

void SerialLink::reconnect()
{
    const std::optional<RemoteAddress> address = remoteAddress(m_lostDevice);
    if (!address)
        return;
    m_reconnecting = true;
    m_remote.open(*address);
}

void SerialLink::handleError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ResourceError: // the device vanished
    case QSerialPort::ReadError:     // what a pseudo-terminal reports when its far end closes
    case QSerialPort::WriteError:
        break;
    default:
        return; // open errors are answered by open(); the rest need no action
    }
    if (!m_port.isOpen() || m_losing)
        return;
    // The port keeps reporting the error for as long as it stays open, and it is
    // in the middle of its own read here: close it once, on the next turn of the loop.
    m_losing = true;
    QMetaObject::invokeMethod(this, &SerialLink::closeLostPort, Qt::QueuedConnection);
}

void SerialLink::closeLostPort()
{
    if (!m_losing || !m_port.isOpen())
        return;
    const QString reason = m_lossReason.isEmpty() ? m_port.errorString() : m_lossReason;
    m_lossReason.clear();
    discardOutput();
    m_aliasLock.reset();
    closeDevice();
    m_port.clearError();
    m_losing = false;
    Q_EMIT portLost(m_openDevice, reason);
    // A handler of the loss may have moved on already (a new open, COM); else watch.
    // A pseudo-terminal named by its own number never comes back: the number is soon
    // another terminal's, which must not be opened in its place. Named by a link, it may.
    if (!m_port.isOpen() && m_lostDevice.isEmpty() && !m_openDevice.startsWith(QLatin1String("/dev/pts/"))) {
        m_lostDevice = m_openDevice;
        watchStep();
    }
    noteState();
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
        m_remote.close();
    }
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
}

void SerialLink::watchStep()
{
    if (m_lostDevice.isEmpty() || m_port.isOpen())
        return;
    if (isRemoteAddress(m_lostDevice)) {
        reconnect();
        return;
    }
    const QFileInfo device(m_lostDevice);
    if (device.exists()) {
        const QString path = m_lostDevice;
        if (openDevice(path)) {
            endWatch();
            Q_EMIT portReturned(path);
            noteState();
            return;
        }
        m_openFailure.clear();
        m_retry.start(std::chrono::seconds(1));
    }
    // Watch the nearest folder that exists: the device's own, or the one above a
    // folder that went away with the device (as /dev/serial/by-id does with the last adapter).
    QString folder = device.absolutePath();
    while (!QFileInfo::exists(folder) && QFileInfo(folder).absolutePath() != folder)
        folder = QFileInfo(folder).absolutePath();
    const QStringList watched = m_watcher.directories();
    if (watched != QStringList{folder}) {
        if (!watched.isEmpty())
            m_watcher.removePaths(watched);
        m_watcher.addPath(folder);
    }
}

} // namespace orvel::port
