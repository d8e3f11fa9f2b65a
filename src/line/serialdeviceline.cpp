#include "line/serialdeviceline.h"

#include <QFileInfo>

#include <cerrno>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orvel::line {

namespace {

struct PortParity
{
    Parity parity;
    QSerialPort::Parity port;
};

constexpr PortParity kPortParities[] = {
    {Parity::None, QSerialPort::NoParity},     {Parity::Even, QSerialPort::EvenParity},
    {Parity::Odd, QSerialPort::OddParity},     {Parity::Mark, QSerialPort::MarkParity},
    {Parity::Space, QSerialPort::SpaceParity},
};

struct PortStopBits
{
    StopBits stopBits;
    QSerialPort::StopBits port;
};

constexpr PortStopBits kPortStopBits[] = {
    {StopBits::One, QSerialPort::OneStop},
    {StopBits::OneAndHalf, QSerialPort::OneAndHalfStop},
    {StopBits::Two, QSerialPort::TwoStop},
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
        return QStringLiteral("%1: held by another program").arg(device);
    case QSerialPort::OpenError:
        return QStringLiteral("%1: already open").arg(device);
    default:
        return QStringLiteral("%1: cannot be opened").arg(device);
    }
}

} // namespace

QString SerialDeviceLine::addressFault(const QString &path)
{
    if (path.contains(QChar(0)))
        return QStringLiteral("the device path holds a NUL character");
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("the device path holds a control character");
    }
    return QString();
}

QString SerialDeviceLine::lossInWords(const QString &path, const QString &systemWords)
{
    Q_UNUSED(systemWords);
    // A pseudo-terminal's name goes with it, so its absence says nothing of an adapter.
    if (!path.startsWith(QLatin1String("/dev/pts/")) && !QFileInfo::exists(path))
        return QStringLiteral("the adapter was removed");
    return QStringLiteral("the line hung up");
}

SerialDeviceLine::SerialDeviceLine(QObject *parent) : Line(parent)
{
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    setSettings(LineSettings());
    connect(&m_port, &QSerialPort::readyRead, this, &Line::readyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialDeviceLine::handleError);
}

SerialDeviceLine::~SerialDeviceLine()
{
    m_port.disconnect(this);
    closeDevice();
}

void SerialDeviceLine::setSettings(const LineSettings &settings)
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

Line::Opening SerialDeviceLine::open(const QString &address)
{
    close();
    m_path = address;
    // Judged before anything is opened: opening a terminal can already change it.
    setFailure(objection(address));
    if (!failure().isEmpty())
        return Opening::Failed;
    // Opened by the name a link points to, so the lock the port takes is the device's own,
    // whatever name the device was reached by.
    const QString target = QFileInfo(address).canonicalFilePath();
    m_port.setPortName(target.isEmpty() ? address : target);
    m_port.clearError();
    if (!m_port.open(QIODevice::ReadWrite)) {
        setFailure(describeOpenError(m_port.error(), address));
        m_port.clearError();
        return Opening::Failed;
    }
    // The device is held by its lock file and by an advisory lock, which the system drops
    // when the program ends however it ends, rather than by the terminal's exclusive mode: a
    // program killed outright would leave that set on a terminal that is still open elsewhere
    // (a pseudo-terminal's far end), and no user but root could open it again.
    const int handle = int(m_port.handle());
    ::ioctl(handle, TIOCNXCL);
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        closeDevice();
        m_port.clearError();
        setFailure(QStringLiteral("%1: held by another program (it locks the device)").arg(address));
        return Opening::Failed;
    }
    return Opening::Opened;
}

void SerialDeviceLine::closeDevice()
{
    // This may run inside the notifier's own signal (a handler of the port's closes it).
    if (m_writable) {
        m_writable->setEnabled(false);
        m_writable.release()->deleteLater();
    }
    // The advisory lock belongs to the open file, which a duplicate of the descriptor keeps
    // open (the drain clock's, waiting on a stalled line): given up here, explicitly, so the
    // device can be opened again at once, by this program or another.
    if (m_port.isOpen())
        ::flock(int(m_port.handle()), LOCK_UN);
    m_port.close();
}

void SerialDeviceLine::close()
{
    m_losing = false;
    m_lossReason.clear();
    closeDevice();
}

qint64 SerialDeviceLine::write(const QByteArray &bytes)
{
    if (!isOpen())
        return -1;
    qint64 taken = 0;
    while (taken < bytes.size()) {
        const ssize_t written =
            ::write(int(m_port.handle()), bytes.constData() + taken, size_t(bytes.size() - taken));
        if (written > 0) {
            taken += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!m_writable) {
                m_writable = std::make_unique<QSocketNotifier>(m_port.handle(), QSocketNotifier::Write, this);
                connect(m_writable.get(), &QSocketNotifier::activated, this, [this] {
                    m_writable->setEnabled(false);
                    Q_EMIT readyWrite();
                });
            }
            m_writable->setEnabled(true);
            return taken;
        }
        loseWhileWriting(written < 0 ? errno : EIO);
        return -1;
    }
    return taken;
}

QByteArray SerialDeviceLine::readAll()
{
    return m_port.isOpen() ? m_port.readAll() : QByteArray();
}

qint64 SerialDeviceLine::bytesAvailable() const
{
    return m_port.isOpen() ? m_port.bytesAvailable() : 0;
}

QString SerialDeviceLine::settingsText() const
{
    if (!m_port.isOpen())
        return QString();
    LineSettings settings;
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

int SerialDeviceLine::drainDescriptor() const
{
    return m_port.isOpen() ? int(m_port.handle()) : -1;
}

Line::Return SerialDeviceLine::returns() const
{
    // A pseudo-terminal named by its own number never comes back: the number is soon another
    // terminal's, which must not be opened in its place. Named by a link, it may.
    return m_path.startsWith(QLatin1String("/dev/pts/")) ? Return::Never : Return::WhenPresent;
}

void SerialDeviceLine::handleError(QSerialPort::SerialPortError error)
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
    QMetaObject::invokeMethod(this, &SerialDeviceLine::closeLost, Qt::QueuedConnection);
}

void SerialDeviceLine::loseWhileWriting(int error)
{
    if (m_losing)
        return;
    m_lossReason = qt_error_string(error);
    m_losing = true;
    QMetaObject::invokeMethod(this, &SerialDeviceLine::closeLost, Qt::QueuedConnection);
}

void SerialDeviceLine::closeLost()
{
    if (!m_losing || !m_port.isOpen())
        return;
    const QString reason = m_lossReason.isEmpty() ? m_port.errorString() : m_lossReason;
    close();
    m_port.clearError();
    Q_EMIT lost(reason);
}

} // namespace orvel::line
