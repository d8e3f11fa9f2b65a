/*
 * Tests TrafficMonitor against a pseudo-terminal fixture, whose projector end plays the device
 * while the monitor drives the link. Each test gets a fresh fixture and monitor, with the link's
 * comm notification wired to MSComm1_OnComm and the start-up timer regime applied. Tests send
 * through sendCommand, write replies from the projector end, then check the rendered txd/rxd
 * strings, the raw rxBuffer, the waitReply flag, the legends, the status and the timers. The
 * reply-wait and display-clear slots Timer2_Timer and Timer4_Timer are called directly, so their
 * effects are checked without waiting out real intervals.
 */
#include "linkfixture.h"
#include "monitor/trafficmonitor.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvel;
using monitor::TrafficMonitor;

class MonitorTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void sendsAQueryAndShowsItsReply();
    void showsAReplyInTwoPiecesWholeEachTime();
    void ignoresNotificationsOtherThanCharactersWaiting();
    void replyWaitTick_data();
    void replyWaitTick();
    void displayClearTick();
    void sendEmptiesALateReply();
    void sendsWhileThePortIsClosed();
    void keepsAnEndlessStreamBounded();
    void retimesTheTimersByRegime();
    void endsTheReplyWaitBeforeTheClearInEveryRegime();
    void interpretsAReplyInTwoPieces();
    void judgesAgainstTheFrameSentLast_data();
    void judgesAgainstTheFrameSentLast();

private:
    // Replies reach the monitor through the event loop, so this polls with QTRY_COMPARE until rxd
    // matches or the default timeout fails the test.
    void waitForRxd(const QString &text);

    // Owns both ends of the link; m_projector and m_link point into it and are valid only between
    // init and cleanup.
    std::unique_ptr<test::LinkOnPty> m_fixture;
    test::ProjectorEnd *m_projector = nullptr;
    port::SerialLink *m_link = nullptr;
    // Built on a reference to the fixture's link, so it must be destroyed before the fixture.
    std::unique_ptr<TrafficMonitor> m_monitor;
};

void MonitorTest::init()
{
    m_fixture = std::make_unique<test::LinkOnPty>();
    QVERIFY(m_fixture->projector.isValid());
    m_projector = &m_fixture->projector;
    m_link = &m_fixture->link;
    m_monitor = std::make_unique<TrafficMonitor>(*m_link);
    // The monitor reads only when this connection delivers a notification; one test removes it to
    // feed codes by hand.
    connect(m_link, &port::SerialLink::comm, m_monitor.get(), &TrafficMonitor::MSComm1_OnComm);
    QVERIFY(m_link->open());
    m_monitor->applyTimerRegime(monitor::TimerMoment::StartUp);
}

void MonitorTest::cleanup()
{
    // Monitor first: it still refers to the link that the fixture owns.
    m_monitor.reset();
    m_fixture.reset();
}

void MonitorTest::waitForRxd(const QString &text)
{
    QTRY_COMPARE(m_monitor->rxd(), text);
}

void MonitorTest::sendsAQueryAndShowsItsReply()
{
    m_monitor->sendCommand("POWR????");
    // The frame is stored and sent with a CR appended, so the projector reads exactly nine bytes
    // for an eight-character command.
    QCOMPARE(m_monitor->lastCommand(), QByteArray("POWR????\r"));
    QCOMPARE(m_projector->read(9), QByteArray("POWR????\r"));
    // Each byte renders as a space and its character, with CR as "[CR]" and a space as "_" (see
    // the reply below); three spaces give " _ _ _ ", 1 + 2 × 3 characters.
    QCOMPARE(m_monitor->txd(), QStringLiteral(" P O W R ? ? ? ?  [CR] "));
    QCOMPARE(m_monitor->rxd(), QString());
    // A send raises waitReply and starts both the reply-wait and the display-clear timer.
    QCOMPARE(m_monitor->waitReply(), quint8(1));
    QVERIFY(m_monitor->timer2().isActive());
    QVERIFY(m_monitor->timer4().isActive());
    QCOMPARE(m_monitor->legends(), (monitor::Legends{false, true, false}));

    m_projector->write("   1\r");
    waitForRxd(QStringLiteral(" _ _ _ 1  [CR] "));
    QCOMPARE(m_monitor->rxBuffer(), QByteArray("   1\r"));
    // A complete reply ending in CR ends the wait and sets the third legend.
    QCOMPARE(m_monitor->waitReply(), quint8(0));
    QCOMPARE(m_monitor->legends(), (monitor::Legends{false, true, true}));
}

void MonitorTest::showsAReplyInTwoPiecesWholeEachTime()
{
    m_monitor->sendCommand("POWR????");
    QSignalSpy rxd(m_monitor.get(), &TrafficMonitor::rxdChanged);
    QVERIFY(rxd.isValid());

    m_projector->write("   ");
    waitForRxd(QStringLiteral(" _ _ _ "));
    m_projector->write("1\r");
    waitForRxd(QStringLiteral(" _ _ _ 1  [CR] "));
    QCOMPARE(m_monitor->rxBuffer(), QByteArray("   1\r"));
    // One rxdChanged per piece, each time with the whole buffer rendered again, not just the new
    // bytes.
    QCOMPARE(rxd.size(), 2);
}

void MonitorTest::ignoresNotificationsOtherThanCharactersWaiting()
{
    m_monitor->sendCommand("POWR????");
    // Disconnected so the test picks the notification code; the QTRY waits until all five bytes
    // sit unread in the link.
    disconnect(m_link, &port::SerialLink::comm, m_monitor.get(), &TrafficMonitor::MSComm1_OnComm);
    m_projector->write("   1\r");
    QTRY_COMPARE(m_link->bytesAvailable(), qint64(5));

    // None of these codes reads the port: the buffer, wait flag and display stay as the send left
    // them. Only code 2 reads.
    for (const int code : {0, 1, 3, 1001}) {
        m_monitor->MSComm1_OnComm(code);
        QCOMPARE(m_monitor->rxBuffer(), QByteArray());
        QCOMPARE(m_monitor->waitReply(), quint8(1));
        QCOMPARE(m_monitor->rxd(), QString());
    }
    m_monitor->MSComm1_OnComm(2);
    QCOMPARE(m_monitor->rxd(), QStringLiteral(" _ _ _ 1  [CR] "));
}

void MonitorTest::replyWaitTick_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("rxdAfterTick");
    // Without any reply the tick writes the " X X X X " marker; an ACK byte that arrived is left
    // on display.
    QTest::newRow("no reply: the marker") << QByteArray() << QStringLiteral(" X X X X ");
    QTest::newRow("answered: the reply stays") << QByteArray("\x06") << QStringLiteral("  [ACK] ");
}

void MonitorTest::replyWaitTick()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, rxdAfterTick);

    m_monitor->sendCommand("POWR   1");
    if (!reply.isEmpty()) {
        m_projector->write(reply);
        QTRY_COMPARE(m_monitor->rxBuffer(), reply);
    }
    // Either way the tick stops timer2 only, resets the legends, empties the raw buffer, clears
    // waitReply and leaves txd as sent.
    m_monitor->Timer2_Timer();
    QCOMPARE(m_monitor->rxd(), rxdAfterTick);
    QVERIFY(!m_monitor->timer2().isActive());
    QVERIFY(m_monitor->timer4().isActive());
    QCOMPARE(m_monitor->legends(), monitor::Legends{});
    QCOMPARE(m_monitor->rxBuffer(), QByteArray());
    QCOMPARE(m_monitor->waitReply(), quint8(0));
    QCOMPARE(m_monitor->txd(), QStringLiteral(" P O W R _ _ _ 1  [CR] "));
}

void MonitorTest::displayClearTick()
{
    m_monitor->sendCommand("POWR????");
    m_projector->write("   0\r");
    waitForRxd(QStringLiteral(" _ _ _ 0  [CR] "));
    QSignalSpy status(m_monitor.get(), &TrafficMonitor::statusChanged);

    // The clear tick empties both displays and the status with one statusChanged, stops itself and
    // leaves timer2 running.
    m_monitor->Timer4_Timer();
    QCOMPARE(m_monitor->txd(), QString());
    QCOMPARE(m_monitor->rxd(), QString());
    QCOMPARE(status.size(), 1);
    QCOMPARE(m_monitor->status(), QString());
    QVERIFY(!m_monitor->timer4().isActive());
    QVERIFY(m_monitor->timer2().isActive());
}

void MonitorTest::sendEmptiesALateReply()
{
    m_monitor->sendCommand("POWR????");
    m_monitor->Timer2_Timer(); // nothing came: the marker
    QCOMPARE(m_monitor->rxd(), QStringLiteral(" X X X X "));

    // A reply after the wait ended starts from an empty buffer and replaces the marker.
    m_projector->write("  ");
    // The late "  " shows even though the wait had already ended.
    waitForRxd(QStringLiteral(" _ _ "));
    // A new send empties it again, so the rest appears at the start of the new buffer.
    m_monitor->sendCommand("POWR????");
    // The send discards the earlier two bytes, so only " 1\r" appears in the new rendering.
    QCOMPARE(m_monitor->rxBuffer(), QByteArray());
    m_projector->write(" 1\r");
    waitForRxd(QStringLiteral(" _ 1  [CR] "));
}

void MonitorTest::sendsWhileThePortIsClosed()
{
    // With the port closed the send still renders, raises waitReply and arms the timers, but
    // nothing reaches the projector within 50 ms.
    m_link->close();
    m_monitor->sendCommand("POWR????");
    QCOMPARE(m_monitor->txd(), QStringLiteral(" P O W R ? ? ? ?  [CR] "));
    QCOMPARE(m_monitor->waitReply(), quint8(1));
    m_monitor->Timer2_Timer();
    QCOMPARE(m_monitor->rxd(), QStringLiteral(" X X X X "));
    QVERIFY(m_projector->readFor(50).isEmpty());
}

void MonitorTest::keepsAnEndlessStreamBounded()
{
    // An idle line that never stops talking: the buffer fills up to what can be
    // rendered, the rest is drained and counted, and a send starts afresh.
    const QByteArray chunk(4096, 'A');
    qint64 written = 0;
    // Three times the render limit in 4096-byte chunks; qWait(1) lets the monitor drain between
    // writes.
    while (written < 3 * monitor::kRenderLimit) {
        QVERIFY(m_projector->write(chunk));
        written += chunk.size();
        QTest::qWait(1);
    }
    // Every byte written is either kept in the buffer or counted as dropped, none lost.
    QTRY_COMPARE(m_monitor->rxBuffer().size() + m_monitor->droppedBytes(), written);
    QCOMPARE(m_monitor->rxBuffer().size(), monitor::kRenderLimit);
    // A full buffer renders as one leading space plus two characters per byte.
    QCOMPARE(m_monitor->rxd().size(), 1 + 2 * monitor::kRenderLimit);

    m_monitor->sendCommand("POWR????");
    m_projector->write("   1\r");
    // The send resets the overflowed buffer, so a normal reply renders on its own.
    waitForRxd(QStringLiteral(" _ _ _ 1  [CR] "));
}

void MonitorTest::retimesTheTimersByRegime()
{
    using namespace std::chrono_literals;
    // A second monitor on the same link is not connected to comm; its timers stay idle until
    // something starts them.
    TrafficMonitor fresh(*m_link);
    QCOMPARE(fresh.timer1().intervalAsDuration(), 200ms);
    QCOMPARE(fresh.timer2().intervalAsDuration(), 10000ms);
    QCOMPARE(fresh.timer4().intervalAsDuration(), 10500ms);
    QVERIFY(!fresh.timer1().isActive() && !fresh.timer2().isActive() && !fresh.timer4().isActive());

    fresh.applyTimerRegime(monitor::TimerMoment::VolumePressed);
    fresh.applyTimerRegime(monitor::TimerMoment::VolumeReleased);
    QCOMPARE(fresh.timer1().intervalAsDuration(), 100ms); // a dash: the press's interval stays
    QCOMPARE(fresh.timer2().intervalAsDuration(), 500ms);
    QCOMPARE(fresh.timer4().intervalAsDuration(), 1000ms);

    // In every regime the reply wait must be shorter than the display clear, so the marker can
    // show before the clear.
    for (const monitor::TimerRegime &regime : monitor::kTimerRegimes) {
        fresh.applyTimerRegime(regime.moment);
        QVERIFY(fresh.timer2().intervalAsDuration() < fresh.timer4().intervalAsDuration());
    }
}

void MonitorTest::endsTheReplyWaitBeforeTheClearInEveryRegime()
{
    // Each regime in force, a send at twenty moments spread over one second: the
    // timers keep their intervals, so the no-reply marker always stands for the
    // difference before the displays are cleared. What the toolkit would round a
    // lax timer to shows at once in its remaining time.
    constexpr int kSlackMs = 25; // a send preempted between its two timer starts
    constexpr int kMoments = 20;
    // Twenty rounds, 50 ms apart, so sends fall at different phases of the event loop.
    for (int moment = 0; moment < kMoments; ++moment) {
        for (const monitor::TimerRegime &regime : monitor::kTimerRegimes) {
            m_monitor->applyTimerRegime(regime.moment);
            const int replyWait = m_monitor->timer2().interval();
            const int displayClear = m_monitor->timer4().interval();
            m_monitor->sendCommand("POWR????");
            const int replyWaitLeft = m_monitor->timer2().remainingTime();
            const int displayClearLeft = m_monitor->timer4().remainingTime();
            const QByteArray where = QByteArrayLiteral("regime ") + QByteArray::number(int(regime.moment)) +
                                     " at moment " + QByteArray::number(moment);
            // Right after a send the reply wait has at most 25 ms less than its full interval
            // left.
            QVERIFY2(replyWaitLeft <= replyWait && replyWaitLeft >= replyWait - kSlackMs, where);
            // The gap between the two remaining times keeps the difference of the intervals; with
            // 10000 and 10500 ms it must be at least 475 ms.
            QVERIFY2(displayClearLeft - replyWaitLeft >= displayClear - replyWait - kSlackMs, where);
            QVERIFY2(displayClearLeft <= displayClear, where);
        }
        QTest::qWait(1000 / kMoments);
    }
}

void MonitorTest::interpretsAReplyInTwoPieces()
{
    m_monitor->sendCommand("IRGB????");
    m_projector->write("  ");
    waitForRxd(QStringLiteral(" _ _ "));
    QCOMPARE(m_monitor->status(), QStringLiteral(" Error")); // the head " _ _ " is no known value
    m_projector->write(" 1\r");
    waitForRxd(QStringLiteral(" _ _ _ 1  [CR] "));
    // The status is judged again on the whole buffer after each piece, so the earlier " Error"
    // gives way.
    QCOMPARE(m_monitor->status(), QStringLiteral(" Computer"));

    // A transmit leaves the status; only the display-clear tick empties it.
    m_monitor->sendCommand("POWR????");
    QCOMPARE(m_monitor->status(), QStringLiteral(" Computer"));
}

void MonitorTest::judgesAgainstTheFrameSentLast_data()
{
    QTest::addColumn<QByteArrayList>("mainWindowFrames"); // each sets LastCommand
    QTest::addColumn<QByteArray>("otherFrame");           // sent without touching LastCommand
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("statusWrites");

    // Without a main-window send there is no frame to judge against: no status and no
    // statusChanged.
    QTest::newRow("nothing sent from the main window yet")
        << QByteArrayList() << QByteArray("POWR????\r") << QString() << 0;
    QTest::newRow("a newer frame decides")
        << QByteArrayList{"POWR????", "TLTT   1"} << QByteArray() << QStringLiteral("       1   Hour") << 1;
    // After a volume step the reply is not interpreted, so the status stays empty.
    QTest::newRow("a volume step ends interpretation")
        << QByteArrayList{"POWR????", "VOUD +10"} << QByteArray() << QString() << 0;
    QTest::newRow("the Command List's frame leaves LastCommand")
        << QByteArrayList{"POWR????"} << QByteArray("TLTT   1\r") << QStringLiteral(" Power ON") << 1;
}

void MonitorTest::judgesAgainstTheFrameSentLast()
{
    QFETCH(QByteArrayList, mainWindowFrames);
    QFETCH(QByteArray, otherFrame);
    QFETCH(QString, status);
    QFETCH(int, statusWrites);

    for (const QByteArray &command : mainWindowFrames)
        m_monitor->sendCommand(command);
    const QByteArray lastCommand = m_monitor->lastCommand();
    if (!otherFrame.isEmpty())
        m_monitor->Hyouji(otherFrame, TrafficMonitor::Mode::Send);
    // Created after all sends, so it counts only the status writes caused by the reply.
    QSignalSpy writes(m_monitor.get(), &TrafficMonitor::statusChanged);

    m_projector->write("   1\r");
    waitForRxd(QStringLiteral(" _ _ _ 1  [CR] "));
    QCOMPARE(m_monitor->status(), status);
    QCOMPARE(writes.size(), statusWrites);
    // Neither the reply nor the Hyouji send changes the stored frame.
    QCOMPARE(m_monitor->lastCommand(), lastCommand);
}

// No widgets are used, so a QCoreApplication-based main is enough.
QTEST_GUILESS_MAIN(MonitorTest)
#include "tst_monitor.moc"
