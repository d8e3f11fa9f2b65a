#include "monitor/trafficmonitor.h"

#include "port/seriallink.h"
#include "protocol/frame.h"
#include "protocol/reply.h"

namespace orvel::monitor {

TrafficMonitor::TrafficMonitor(port::SerialLink &link, QObject *parent) : QObject(parent), m_link(link)
{
    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer2.setObjectName(QStringLiteral("Timer2"));
    m_timer4.setObjectName(QStringLiteral("Timer4"));
    // The volume repetition keeps its 100 ms to the millisecond over a long hold. The
    // reply wait and the display clear keep theirs too: a lax timer may fire 5% early or
    // late, so with 10000 and 10500 ms both would land on the same moment and the
    // no-reply marker would be cleared as soon as it is written.
    m_timer1.setTimerType(Qt::PreciseTimer);
    m_timer2.setTimerType(Qt::PreciseTimer);
    m_timer4.setTimerType(Qt::PreciseTimer);
    applyTimerRegime(TimerMoment::WindowDefinition);
    connect(&m_timer2, &QTimer::timeout, this, &TrafficMonitor::Timer2_Timer);
    connect(&m_timer4, &QTimer::timeout, this, &TrafficMonitor::Timer4_Timer);
    connectRecord();
}

void TrafficMonitor::Hyouji(const QByteArray &text, Mode mode, const QString &source)
{
    if (mode == Mode::Send) {
        // A write to a closed port goes nowhere; the displays and the reply wait run as for any send.
        const bool written = m_link.write(text);
        m_txdRefusal = written ? QString() : refusal(text.size());
        recordSent(text, source, m_txdRefusal, line::DrainClock::now());
        setRxd(QString());
        RxBuffer.clear();
        const Rendering rendering = renderTokens(text);
        revealLegends(rendering.legends);
        setTxd(rendering.text);
        m_txdWritten = written;
        Q_EMIT txdWrittenChanged(written);
        m_timer2.start();
        WaitReply = 1;
        m_timer4.start();
        return;
    }

    // Only what arrived since the last notification is rendered: the tokens already shown do not change.
    revealLegends(m_rxRendering.extend(text, m_rxd));
    Q_EMIT rxdChanged(m_rxd);
    interpretReply();
}

QString TrafficMonitor::refusal(qsizetype bytes) const
{
    if (!m_link.isOpen())
        return m_link.state() == port::PortState::Lost ? QStringLiteral("port lost")
                                                       : QStringLiteral("port closed");
    if (m_link.queuedBytes() + bytes > port::SerialLink::kOutputQueueLimit)
        return QStringLiteral("queue full");
    // Open, with room in the queue, and still refused: the line failed and is being closed.
    return QStringLiteral("port lost");
}

void TrafficMonitor::interpretReply()
{
    // The reply is read back from what RxD shows, and judged against the frame the main window sent last.
    const QByteArray head = m_rxd.left(qsizetype(protocol::kReplyHeadLength)).toLatin1();
    const std::optional<std::string> status =
        protocol::interpretReply(std::string_view(LastCommand.constData(), LastCommand.size()),
                                 std::string_view(head.constData(), head.size()));
    if (status) {
        setStatus(QString::fromLatin1(status->data(), qsizetype(status->size())));
        m_interpreted = m_status;
    }
}

void TrafficMonitor::sendCommand(const QByteArray &command, const QString &source)
{
    const std::string frame = protocol::makeFrame(std::string_view(command.constData(), command.size()));
    LastCommand = QByteArray(frame.data(), qsizetype(frame.size()));
    Hyouji(LastCommand, Mode::Send, source);
}

void TrafficMonitor::MSComm1_OnComm(int eventCode)
{
    if (eventCode != port::SerialLink::kReceiveEvent)
        return;

    // Always drain the port.
    receive(m_link.readAll());
}

void TrafficMonitor::receive(const QByteArray &arrived)
{
    // A line that never stops talking fills RxBuffer up to what can be rendered; the rest is
    // counted and dropped until a send or the reply wait empties the buffer, so memory and
    // the work per notification stay bounded.
    const qint64 arrivedNs = line::DrainClock::now();
    m_interpreted.reset();
    const qsizetype room = kRenderLimit - RxBuffer.size();
    const qsizetype taken = std::min(room, arrived.size());
    m_droppedBytes += arrived.size() - taken;
    WaitReply = 0;
    if (taken == 0 && !arrived.isEmpty()) {
        m_record.recordReceived(arrived, std::nullopt, arrivedNs);
        return; // the buffer was full: nothing shown would change
    }
    RxBuffer.append(arrived.constData(), taken);
    Hyouji(RxBuffer, Mode::Received);
    if (!arrived.isEmpty())
        m_record.recordReceived(arrived, m_interpreted, arrivedNs);
}

void TrafficMonitor::Timer2_Timer()
{
    m_record.waitEnded(WaitReply == 1);
    if (WaitReply == 1)
        setRxd(QString::fromLatin1(kNoReplyMarker));
    m_timer2.stop();
    if (m_legends != Legends{}) {
        m_legends = Legends{};
        Q_EMIT legendsChanged(m_legends);
    }
    RxBuffer.clear();
    WaitReply = 0;
}

void TrafficMonitor::Timer4_Timer()
{
    setTxd(QString());
    setRxd(QString());
    setStatus(QString());
    m_timer4.stop();
}

void TrafficMonitor::applyTimerRegime(TimerMoment moment)
{
    const TimerRegime &regime = timerRegime(moment);
    if (regime.timer1)
        m_timer1.setInterval(*regime.timer1);
    if (regime.timer2)
        m_timer2.setInterval(*regime.timer2);
    if (regime.timer4)
        m_timer4.setInterval(*regime.timer4);
}

void TrafficMonitor::resetReplyState()
{
    WaitReply = 0;
    RxBuffer.clear();
}

void TrafficMonitor::clearTrafficDisplays()
{
    setTxd(QString());
    setRxd(QString());
}

void TrafficMonitor::clearRxBuffer()
{
    RxBuffer.clear();
}

void TrafficMonitor::setTxd(const QString &text)
{
    m_txd = text;
    Q_EMIT txdChanged(m_txd);
}

void TrafficMonitor::setRxd(const QString &text)
{
    m_rxRendering.reset();
    m_rxd = text;
    Q_EMIT rxdChanged(m_rxd);
}

void TrafficMonitor::setStatus(const QString &text)
{
    m_status = text;
    Q_EMIT statusChanged(m_status);
}

void TrafficMonitor::revealLegends(const Legends &revealed)
{
    const Legends before = m_legends;
    m_legends |= revealed;
    if (m_legends != before)
        Q_EMIT legendsChanged(m_legends);
}

} // namespace orvel::monitor
