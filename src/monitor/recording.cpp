// What the traffic monitor tells its record: frames as they are written, pieces as
// they arrive, the end of each reply wait, and what happens to the port.
#include "monitor/trafficmonitor.h"
#include "port/portnumber.h"
#include "port/seriallink.h"

namespace orvel::monitor {

void TrafficMonitor::connectRecord()
{
    connect(&m_drain, &line::DrainClock::drained, &m_record, &TrafficRecord::departed);
    connect(&m_link, &port::SerialLink::opened, this, [this] {
        // The line says what it is called, and at what settings it runs.
        const QString name = m_link.lineName();
        const qint16 number = m_link.portNumber();
        m_record.setPortName(port::isUsablePort(number) ? QStringLiteral("COM%1").arg(number) : name);
        m_record.recordPortEvent(QStringLiteral("opened %1 %2").arg(name, portEventSettings()));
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
    const int descriptor = m_link.drainDescriptor();
    if (written && descriptor >= 0 && !line::DrainClock::drainsAtOnce(descriptor))
        m_drain.request(descriptor, serial);
}

QString TrafficMonitor::portEventSettings()
{
    return m_link.lineSettings();
}

} // namespace orvel::monitor
