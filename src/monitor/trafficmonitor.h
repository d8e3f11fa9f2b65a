#pragma once

#include "line/drainclock.h"
#include "monitor/timerregimes.h"
#include "monitor/tokens.h"
#include "monitor/trafficrecord.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace orvel::port {
class SerialLink;
} // namespace orvel::port

namespace orvel::monitor {

// The traffic monitor of the main window: Hyouji, which sends frames and shows
// what goes out and comes in, LastCommand, on which the reply interpretation keys,
// the reply cycle (RxBuffer, WaitReply, Timer2, Timer4) and the display texts and
// legends that the window shows.
class TrafficMonitor final : public QObject
{
    Q_OBJECT

public:
    enum class Mode : quint8
    {
        Send = 1,
        Received = 2,
    };

    explicit TrafficMonitor(port::SerialLink &link, QObject *parent = nullptr);

    // Send mode writes the text to the port and starts the reply wait; received
    // mode shows the text (always the whole RxBuffer) in RxD. The source names the
    // sender in the traffic record ("Command17 Power Status").
    void Hyouji(const QByteArray &text, Mode mode, const QString &source = {});
    // A main-window sender: the command and one CR become LastCommand, which is sent.
    void sendCommand(const QByteArray &command, const QString &source = {});
    // The frame sent last from the main window, CR included; empty until the first one. The
    // reply interpretation keys on it; the Command List's frames leave it as it is.
    const QByteArray &lastCommand() const { return LastCommand; }
    // For the volume hold, which sets the frame before Cont_M_down sends it.
    void setLastCommand(const QByteArray &frame) { LastCommand = frame; }

    // The receive path, for every notification of the serial link.
    void MSComm1_OnComm(int eventCode);
    // The receive path's steps for the characters a notification read from the port.
    void receive(const QByteArray &arrived);
    void Timer2_Timer(); // reply wait
    void Timer4_Timer(); // display clear

    void applyTimerRegime(TimerMoment moment);
    void resetReplyState();
    // The volume release empties TxD and RxD, and RxBuffer, leaving WaitReply and the legends.
    void clearTrafficDisplays();
    void clearRxBuffer();

    const QByteArray &rxBuffer() const { return RxBuffer; }
    quint8 waitReply() const { return WaitReply; }
    // Bytes that arrived while RxBuffer already held all that can be rendered.
    qint64 droppedBytes() const { return m_droppedBytes; }

    const QString &txd() const { return m_txd; }
    // Whether the frame TxD shows went out to the port.
    bool txdWritten() const { return m_txdWritten; }
    // Why it did not: "port closed", "port lost" or "queue full"; empty when it went out.
    const QString &txdRefusal() const { return m_txdRefusal; }
    const QString &rxd() const { return m_rxd; }
    const QString &status() const { return m_status; }
    const Legends &legends() const { return m_legends; }

    // Every frame, piece, empty wait and port event of this monitor.
    TrafficRecord &record() { return m_record; }
    const TrafficRecord &record() const { return m_record; }
    // The port chosen in the port dialog, for the record.
    void portChosen(qint16 number);

    QTimer &timer1() { return m_timer1; }
    QTimer &timer2() { return m_timer2; }
    QTimer &timer4() { return m_timer4; }

Q_SIGNALS:
    void txdChanged(const QString &text);    // Label11
    void txdWrittenChanged(bool written);    // on every send, after txdChanged
    void rxdChanged(const QString &text);    // Label12
    void statusChanged(const QString &text); // Label25
    void legendsChanged(const orvel::monitor::Legends &legends);

private:
    void setTxd(const QString &text);
    void setRxd(const QString &text);
    void setStatus(const QString &text);
    void revealLegends(const Legends &revealed);
    // The last step of received mode: the status display from the reply head.
    void interpretReply();
    // recording.cpp: what the traffic record is told, and when.
    void connectRecord();
    void recordSent(const QByteArray &text, const QString &source, const QString &refusal, qint64 writtenNs);
    QString refusal(qsizetype bytes) const;
    QString portEventSettings();

    port::SerialLink &m_link;

    QByteArray LastCommand;
    QByteArray RxBuffer;
    quint8 WaitReply = 0;
    qint64 m_droppedBytes = 0;

    QString m_txd;
    bool m_txdWritten = true;
    QString m_txdRefusal;
    QString m_rxd;
    GrowingRendering m_rxRendering; // of RxBuffer into m_rxd
    QString m_status;
    Legends m_legends;

    QTimer m_timer1;
    QTimer m_timer2;
    QTimer m_timer4;

    TrafficRecord m_record;
    line::DrainClock m_drain;
    // The status text the interpretation wrote on this receive, if it wrote one.
    std::optional<QString> m_interpreted;
};

} // namespace orvel::monitor
