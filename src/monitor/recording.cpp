// What the traffic monitor tells its record: frames as they are written, pieces as
// they arrive, the end of each reply wait, and what happens to the port.
#include "monitor/trafficmonitor.h"
#include "port/globals.h"
#include "port/seriallink.h"

#include <QSerialPort>

namespace orvel::monitor {

namespace {

struct ParityLetter
{
    QSerialPort::Parity parity;
    char letter;
};

constexpr ParityLetter kParityLetters[] = {
    {QSerialPort::NoParity, 'N'},   {QSerialPort::EvenParity, 'E'},  {QSerialPort::OddParity, 'O'},
    {QSerialPort::MarkParity, 'M'}, {QSerialPort::SpaceParity, 'S'},
};

} // namespace

void TrafficMonitor::connectRecord()
{
    connect(&m_drain, &line::DrainClock::drained, &m_record, &TrafficRecord::departed);
    connect(&m_link, &port::SerialLink::opened, this, [this](const QString &device) {
        const qint16 number = m_link.portNumber();
        m_record.setPortName(port::isUsablePort(number) ? QStringLiteral("COM%1").arg(number) : device);
        m_record.recordPortEvent(QStringLiteral("opened %1 %2").arg(device, portEventSettings()));
    });
    connect(&m_link, &port::SerialLink::openFailed, this,
            [this](const QString &why) { m_record.recordPortEvent(QStringLiteral("not opened: ") + why); });
    connect(&m_link, &port::SerialLink::closed, this,
            [this] { m_record.recordPortEvent(QStringLiteral("closed")); });
    connect(&m_link, &port::SerialLink::portLost, this, [this](const QString &, const QString &reason) {
        m_record.recordPortEvent(QStringLiteral("lost: ") + reason);
    });
    connect(&m_link, &port::SerialLink::portReturned, this,
            [this](const QString &) { m_record.recordPortEvent(QStringLiteral("returned")); });
}

void TrafficMonitor::portChosen(qint16 number)
{
    m_record.recordPortEvent(QStringLiteral("chosen COM%1").arg(number));
}

void TrafficMonitor::recordSent(const QByteArray &text, const QString &source, const QString &refusal,
                                qint64 writtenNs)
{
    const bool written = refusal.isEmpty();
    const quint64 serial = m_record.recordSent(text, source, written, writtenNs, refusal);
    // The reply time counts from the moment the port says the frame has left it; a
    // pseudo-terminal has no wire, and the frame left it with the write.
    const int descriptor = int(m_link.port().handle());
    if (written && !line::DrainClock::drainsAtOnce(descriptor))
        m_drain.request(descriptor, serial);
}

QString TrafficMonitor::portEventSettings()
{
    const QSerialPort &port = m_link.port();
    char parity = '?';
    for (const ParityLetter &row : kParityLetters) {
        if (row.parity == port.parity())
            parity = row.letter;
    }
    const QString stop = port.stopBits() == QSerialPort::OneAndHalfStop
                             ? QStringLiteral("1.5")
                             : QString::number(port.stopBits() == QSerialPort::TwoStop ? 2 : 1);
    return QStringLiteral("%1,%2,%3,%4")
        .arg(port.baudRate())
        .arg(QChar(parity))
        .arg(int(port.dataBits()))
        .arg(stop);
}

} // namespace orvel::monitor
