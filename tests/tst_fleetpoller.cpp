// A unit's poller against a projector at the far end of a real line: a pseudo-terminal whose
// master end the simulator's projector model answers, or a server on loopback.

#include "fleet/fleet.h"
#include "fleet/poller.h"
#include "projector.h"
#include "projectorend.h"
#include "settings/settingsstore.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace orvel;
using namespace orvel::fleet;
using namespace std::chrono_literals;

namespace {

// The projector's end of the line: frames cut at CR, answered by the simulator's model.
class UnitEnd final : public QObject
{
public:
    explicit UnitEnd(sim::Settings settings) : projector(settings, sim::Clock::now())
    {
        notifier = std::make_unique<QSocketNotifier>(end.fd(), QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, &UnitEnd::readable);
    }

    struct Frame
    {
        qint64 atMs;
        std::string text;
        int state; // what stateOf() said as the frame arrived
    };
    std::function<int()> stateOf = [] { return 0; };

    test::ProjectorEnd end;
    sim::Projector projector;
    std::unique_ptr<QSocketNotifier> notifier;
    sim::FrameReader reader;
    std::vector<Frame> frames;
    qint64 lastReplyMs = -1;
    bool silent = false;
    int delayMs = 0;
    std::vector<std::pair<std::string, QByteArray>> garble; // the next reply to this query, once

    QStringList framesSince(std::size_t from) const
    {
        QStringList out;
        for (std::size_t i = from; i < frames.size(); ++i)
            out << QString::fromStdString(frames[i].text);
        return out;
    }

private:
    void readable()
    {
        char bytes[256];
        const ssize_t got = ::read(end.fd(), bytes, sizeof bytes);
        if (got <= 0)
            return;
        reader.feed(std::string_view(bytes, std::size_t(got)), [this](std::string_view frame, bool) {
            frames.push_back({monotonicMs(), std::string(frame), stateOf()});
            if (silent)
                return;
            QByteArray reply;
            const auto g =
                std::find_if(garble.begin(), garble.end(), [&](const auto &p) { return p.first == frame; });
            if (g != garble.end()) {
                reply = g->second;
                garble.erase(g);
            } else if (const std::optional<std::string> a = projector.answer(frame, sim::Clock::now())) {
                reply = QByteArray::fromStdString(*a);
            } else {
                return;
            }
            QTimer::singleShot(delayMs, this, [this, reply] {
                lastReplyMs = monotonicMs();
                end.write(reply);
            });
        });
    }
};

PollSettings quickPoll()
{
    PollSettings poll;
    poll.status = 400ms;
    poll.lamp = 1min;
    poll.replyTimeout = 300ms;
    poll.gap = 20ms;
    poll.settling = 150ms;
    poll.retryPause = 200ms;
    poll.maxBackoff = 10s;
    return poll;
}

UnitConfig unitOn(const QString &port)
{
    UnitConfig u;
    u.id = QStringLiteral("u1");
    u.port = port;
    return u;
}

sim::Settings standby()
{
    sim::Settings s;
    s.power = sim::Power::Standby;
    s.warmUp = 1500ms;
    s.cooling = 1500ms;
    return s;
}

// A serial-device server on loopback that answers as the projector does; it counts connections.
class UnitServer final : public QObject
{
public:
    UnitServer() : projector(sim::Settings{}, sim::Clock::now())
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                ++accepted;
                ++open;
                if (turnAway) {
                    s->write("Port's device already in use\r\n");
                    s->disconnectFromHost();
                }
                connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    --open;
                    s->deleteLater();
                });
                auto frames = std::make_shared<sim::FrameReader>();
                connect(s, &QTcpSocket::readyRead, this, [this, s, frames] {
                    const QByteArray bytes = s->readAll();
                    frames->feed(bytes.toStdString(), [this, s](std::string_view frame, bool) {
                        if (const auto a = projector.answer(frame, sim::Clock::now()))
                            s->write(QByteArray::fromStdString(*a));
                    });
                });
            }
        });
    }
    QString address() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()); }

    QTcpServer server;
    sim::Projector projector;
    int accepted = 0;
    int open = 0;
    bool turnAway = false;
};

} // namespace

class tst_FleetPoller final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void warmUpAndCoolingAreStates();
    void busyWhileWarmingIsNoFault();
    void silentUnitBacksOffAndComesBack();
    void garbledReplyCountedAndTriedAgain();
    void oneFrameInFlightWithAGap();
    void lockedPortIsLineBusyNotDown();
    void networkLineHeldOrNot_data();
    void networkLineHeldOrNot();
    void cyclesBackToBack_data();
    void cyclesBackToBack();
    void cycleStartedAsTheLastEnds();
    void noCycleStartsBeforeItsTime();
    void serverTurningAwayIsLineBusy();
    void openingCapped();
    void reloadKeepsUnchangedUnits();

private:
    settings::SettingsStore m_store;
};

void tst_FleetPoller::init()
{
    qputenv("XDG_CONFIG_HOME", QDir::tempPath().toUtf8() + "/tst_fleetpoller-store");
}

void tst_FleetPoller::warmUpAndCoolingAreStates()
{
    UnitEnd unit(standby());
    QVERIFY(unit.end.isValid());
    OpenGate gate;
    UnitPoller poller(unitOn(unit.end.devicePath()), m_store, gate);
    poller.setPoll(quickPoll());
    unit.stateOf = [&poller] { return int(poller.record().power); };
    poller.start(0ms);
    QTRY_COMPARE(poller.record().power, PowerState::Standby);
    QVERIFY(poller.record().up);
    // The first cycle asks the lamp tier too; standby is told from warm-up and cooling by the lamp status.
    QTRY_VERIFY(unit.framesSince(0).contains(QStringLiteral("ICHK????")));
    QCOMPARE(unit.framesSince(0).mid(0, 3), QStringList({"POWR????", "TLPS   1", "TABN   1"}));

    // A technician switches it on from the panel: it warms up, which is a state, not a failure.
    unit.projector.answer("POWR   1", sim::Clock::now());
    QTRY_COMPARE(poller.record().power, PowerState::Warming);
    const std::size_t warmingFrom = unit.frames.size();
    QTRY_COMPARE_WITH_TIMEOUT(poller.record().power, PowerState::On, 5000);
    // Every frame written while the unit was known to warm up asked its power only.
    int warming = 0;
    for (const UnitEnd::Frame &frame : unit.frames) {
        if (frame.state != int(PowerState::Warming))
            continue;
        ++warming;
        QVERIFY2(frame.text == "POWR????" || frame.text == "TLPS   1", frame.text.c_str());
    }
    QVERIFY(warming >= 2);
    // Lamp hours and input at once after the change of power.
    QTRY_VERIFY(unit.framesSince(warmingFrom).contains(QStringLiteral("TLTT   1")));
    QTRY_VERIFY(isFresh(poller.record().lampUsedAtMs, monotonicMs(), 1min));

    unit.projector.answer("POWR   0", sim::Clock::now());
    QTRY_COMPARE(poller.record().power, PowerState::Cooling);
    QTRY_COMPARE_WITH_TIMEOUT(poller.record().power, PowerState::Standby, 5000);
    QVERIFY(poller.record().up);
    for (const UnitEnd::Frame &frame : unit.frames) {
        if (frame.state == int(PowerState::Cooling))
            QVERIFY2(frame.text == "POWR????" || frame.text == "TLPS   1", frame.text.c_str());
    }
    for (const quint64 failures : poller.record().failures)
        QCOMPARE(failures, quint64(0));
}

void tst_FleetPoller::busyWhileWarmingIsNoFault()
{
    sim::Settings s = standby();
    s.warmUp = 60s;
    UnitEnd unit(s);
    OpenGate gate;
    UnitPoller poller(unitOn(unit.end.devicePath()), m_store, gate);
    poller.setPoll(quickPoll());
    poller.start(0ms);
    QTRY_COMPARE(poller.record().power, PowerState::Standby);
    unit.projector.answer("POWR   1", sim::Clock::now());
    QTRY_COMPARE(poller.record().power, PowerState::Warming);
    // Busy lighting its lamp, it answers nothing for a while.
    unit.silent = true;
    const std::size_t from = unit.frames.size();
    QTRY_VERIFY(unit.frames.size() >= from + 6);
    QVERIFY(poller.record().up);
    QCOMPARE(poller.record().power, PowerState::Warming);
    QCOMPARE(poller.record().failures[std::size_t(FailureReason::Timeout)], quint64(0));
    QCOMPARE(poller.failedCycles(), 0);
    for (const QString &frame : unit.framesSince(from))
        QCOMPARE(frame, QStringLiteral("POWR????"));
}

void tst_FleetPoller::silentUnitBacksOffAndComesBack()
{
    UnitEnd unit(sim::Settings{});
    unit.silent = true;
    OpenGate gate;
    UnitPoller poller(unitOn(unit.end.devicePath()), m_store, gate);
    poller.setPoll(quickPoll());
    poller.setJitterSource([] { return 0.5; }); // no jitter
    std::vector<qint64> pauses;
    connect(&poller, &UnitPoller::cycleEnded, this,
            [&](bool) { pauses.push_back(poller.nextCycleAtMs() - monotonicMs()); });
    const qint64 startedMs = monotonicMs();
    poller.start(0ms);
    QTRY_COMPARE(pauses.size(), std::size_t(1));
    // Asked, then once more after the reply wait and the retry pause: down. The retry is
    // measured from the start, as the projector's end may read the first frame late on a busy machine.
    QCOMPARE(unit.framesSince(0), QStringList({"POWR????", "POWR????"}));
    QVERIFY2(unit.frames[1].atMs - startedMs >= 300 + 200 - 2,
             qPrintable(QString::number(unit.frames[1].atMs - startedMs)));
    QVERIFY(!poller.record().up);
    QCOMPARE(poller.record().failures[std::size_t(FailureReason::Timeout)], quint64(2));
    QCOMPARE(poller.record().commands, quint64(2));
    QTRY_COMPARE_WITH_TIMEOUT(pauses.size(), std::size_t(3), 10000);
    // Back-off doubling from the retry pause.
    QVERIFY2(pauses[0] > 190 && pauses[0] <= 200, qPrintable(QString::number(pauses[0])));
    QVERIFY2(pauses[1] > 390 && pauses[1] <= 400, qPrintable(QString::number(pauses[1])));
    QVERIFY2(pauses[2] > 790 && pauses[2] <= 800, qPrintable(QString::number(pauses[2])));
    QCOMPARE(poller.failedCycles(), 3);

    unit.silent = false;
    QTRY_VERIFY_WITH_TIMEOUT(poller.record().up, 5000);
    QCOMPARE(poller.failedCycles(), 0);
    QTRY_VERIFY(pauses.size() >= 4);
    QVERIFY(pauses.back() <= 400 && pauses.back() >= 0); // the status pace again
}

void tst_FleetPoller::garbledReplyCountedAndTriedAgain()
{
    UnitEnd unit(sim::Settings{});
    unit.garble = {{"TABN   1", QByteArray("  X1\r")}};
    OpenGate gate;
    UnitPoller poller(unitOn(unit.end.devicePath()), m_store, gate);
    // One cycle only in the time the test looks: on a busy machine a second cycle at the
    // quick pace would ask the condition once more before its frames are counted.
    PollSettings poll = quickPoll();
    poll.status = 1min;
    poller.setPoll(poll);
    QSignalSpy cycles(&poller, &UnitPoller::cycleEnded);
    poller.start(0ms);
    QTRY_VERIFY(cycles.count() >= 1);
    QCOMPARE(cycles.first().first().toBool(), true);
    QCOMPARE(poller.record().failures[std::size_t(FailureReason::Garbled)], quint64(1));
    QVERIFY(poller.record().up);
    QVERIFY(poller.record().conditionAtMs >= 0);
    QCOMPARE(unit.framesSince(0).count(QStringLiteral("TABN   1")), 2);
}

void tst_FleetPoller::oneFrameInFlightWithAGap()
{
    UnitEnd unit(sim::Settings{});
    unit.delayMs = 80;
    OpenGate gate;
    UnitPoller poller(unitOn(unit.end.devicePath()), m_store, gate);
    PollSettings poll = quickPoll();
    poll.gap = 50ms;
    poller.setPoll(poll);
    // Every frame is written only after the reply to the one before and the gap after it.
    poller.start(0ms);
    QTRY_VERIFY(unit.frames.size() >= 8);
    for (std::size_t i = 1; i < unit.frames.size(); ++i)
        QVERIFY2(unit.frames[i].atMs - unit.frames[i - 1].atMs >= 80 + 50 - 2,
                 qPrintable(QString::number(unit.frames[i].atMs - unit.frames[i - 1].atMs)));
}

void tst_FleetPoller::lockedPortIsLineBusyNotDown()
{
    UnitEnd unit(sim::Settings{});
    // Another program holds the device by its lock.
    const int other =
        ::open(QFile::encodeName(unit.end.devicePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    OpenGate gate;
    UnitPoller poller(unitOn(unit.end.devicePath()), m_store, gate);
    poller.setPoll(quickPoll());
    QSignalSpy cycles(&poller, &UnitPoller::cycleEnded);
    poller.start(0ms);
    QTRY_VERIFY(cycles.count() >= 1);
    QCOMPARE(poller.record().failures[std::size_t(FailureReason::LineBusy)], quint64(1));
    QVERIFY(poller.record().lineBusy);
    QCOMPARE(poller.failedCycles(), 0); // no back-off: tried again at the usual pace
    QVERIFY(unit.frames.empty());
    ::close(other);
    QTRY_VERIFY(poller.record().up);
    QVERIFY(!poller.record().lineBusy);
}

void tst_FleetPoller::networkLineHeldOrNot_data()
{
    QTest::addColumn<bool>("hold");
    QTest::newRow("open, query, close") << false;
    QTest::newRow("held open") << true;
}

void tst_FleetPoller::networkLineHeldOrNot()
{
    QFETCH(bool, hold);
    UnitServer server;
    OpenGate gate;
    UnitConfig config = unitOn(server.address());
    config.hold = hold;
    UnitPoller poller(config, m_store, gate);
    poller.setPoll(quickPoll());
    QSignalSpy cycles(&poller, &UnitPoller::cycleEnded);
    poller.start(0ms);
    QTRY_VERIFY(cycles.count() >= 3);
    QVERIFY(poller.record().up);
    if (hold) {
        QCOMPARE(server.accepted, 1);
        QCOMPARE(server.open, 1);
    } else {
        QVERIFY(server.accepted >= 3);
        // Between cycles the line is free for a technician.
        QTRY_COMPARE(server.open, 0);
    }
}

void tst_FleetPoller::cyclesBackToBack_data()
{
    QTest::addColumn<bool>("hold");
    QTest::newRow("open, query, close") << false;
    QTest::newRow("held open") << true;
}

void tst_FleetPoller::cyclesBackToBack()
{
    // A status interval shorter than a cycle: each cycle starts as the last one ends, and the
    // closing of one cycle's line never ends the next one's.
    QFETCH(bool, hold);
    UnitServer server;
    OpenGate gate;
    UnitConfig config = unitOn(server.address());
    config.hold = hold;
    UnitPoller poller(config, m_store, gate);
    PollSettings poll = quickPoll();
    poll.status = 1ms;
    poll.gap = 1ms;
    poller.setPoll(poll);
    int answered = 0;
    int silent = 0;
    connect(&poller, &UnitPoller::cycleEnded, this, [&](bool ok) { ++(ok ? answered : silent); });
    poller.start(0ms);
    QTRY_VERIFY(answered + silent >= 20);
    QCOMPARE(silent, 0);
    QCOMPARE(poller.record().failures[std::size_t(FailureReason::Connect)], quint64(0));
    QVERIFY(poller.record().up);
}

void tst_FleetPoller::cycleStartedAsTheLastEnds()
{
    // The next cycle begins inside the end of the last one, before the loop turns: the line the
    // last one let go must not be taken for open, nor closed under the new cycle.
    UnitServer server;
    OpenGate gate;
    UnitPoller poller(unitOn(server.address()), m_store, gate);
    poller.setPoll(quickPoll());
    std::vector<bool> ends;
    connect(&poller, &UnitPoller::cycleEnded, this, [&](bool ok) {
        ends.push_back(ok);
        if (ends.size() == 1)
            poller.pollOnce();
    });
    poller.pollOnce();
    QTRY_COMPARE(ends.size(), std::size_t(2));
    QCOMPARE(ends, std::vector<bool>({true, true}));
    QCOMPARE(poller.record().failures[std::size_t(FailureReason::Timeout)], quint64(0));
    QCOMPARE(poller.record().failures[std::size_t(FailureReason::Connect)], quint64(0));
}

void tst_FleetPoller::noCycleStartsBeforeItsTime()
{
    // A cycle that began even a little before the status was due would ask the power alone and
    // start another at once: every cycle of a unit that is on asks power and condition, one
    // status interval after the last.
    sim::Settings on;
    on.power = sim::Power::On;
    UnitEnd unit(on);
    QVERIFY(unit.end.isValid());
    OpenGate gate;
    UnitPoller poller(unitOn(unit.end.devicePath()), m_store, gate);
    const PollSettings poll = quickPoll();
    poller.setPoll(poll);
    poller.start(0ms);
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(unit.frames.begin(), unit.frames.end(),
                                           [](const UnitEnd::Frame &f) { return f.text == "POWR????"; }) >= 8,
                             8000);
    std::vector<qint64> powerAt;
    int conditions = 0;
    for (const UnitEnd::Frame &frame : unit.frames) {
        if (frame.text == "POWR????")
            powerAt.push_back(frame.atMs);
        else if (frame.text == "TABN   1")
            ++conditions;
    }
    QVERIFY2(
        conditions >= int(powerAt.size()) - 1,
        qPrintable(
            QStringLiteral("%1 power queries, %2 condition queries").arg(powerAt.size()).arg(conditions)));
    for (std::size_t i = 2; i < powerAt.size(); ++i) {
        // The power frame follows its cycle's start by about the same on every cycle but the first,
        // which kept the gap after the open too: a few ms of slack.
        QVERIFY2(powerAt[i] - powerAt[i - 1] >= poll.status.count() - 5,
                 qPrintable(QStringLiteral("cycles %1 ms apart").arg(powerAt[i] - powerAt[i - 1])));
    }
}

void tst_FleetPoller::serverTurningAwayIsLineBusy()
{
    UnitServer server;
    server.turnAway = true;
    OpenGate gate;
    UnitPoller poller(unitOn(server.address()), m_store, gate);
    poller.setPoll(quickPoll());
    QSignalSpy cycles(&poller, &UnitPoller::cycleEnded);
    poller.start(0ms);
    QTRY_VERIFY(cycles.count() >= 1);
    QCOMPARE(poller.record().failures[std::size_t(FailureReason::LineBusy)], quint64(1));
    QCOMPARE(poller.record().failures[std::size_t(FailureReason::Garbled)], quint64(0));
    QCOMPARE(poller.failedCycles(), 0);
}

void tst_FleetPoller::openingCapped()
{
    // Servers that take the connection but never confirm the line settings: each open lasts its limit.
    QTcpServer mute;
    QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
    std::vector<QTcpSocket *> held;
    connect(&mute, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = mute.nextPendingConnection())
            held.push_back(s);
    });
    OpenGate gate(2);
    std::vector<std::unique_ptr<UnitPoller>> pollers;
    for (int i = 0; i < 3; ++i) {
        UnitConfig config = unitOn(QStringLiteral("rfc2217://127.0.0.1:%1").arg(mute.serverPort()));
        config.id = QStringLiteral("u%1").arg(i);
        pollers.push_back(std::make_unique<UnitPoller>(config, m_store, gate));
        pollers.back()->setPoll(quickPoll());
        pollers.back()->start(0ms);
    }
    QTRY_COMPARE(gate.opening(), 2);
    QCOMPARE(gate.waiting(), 1);
    QTRY_COMPARE(held.size(), std::size_t(2));
    // The first two fail at their limit, and the third takes its turn.
    QTRY_COMPARE_WITH_TIMEOUT(held.size(), std::size_t(3), 10000);
    QVERIFY(gate.opening() <= 2);
    // A poller that goes away leaves its place.
    pollers.clear();
    QCOMPARE(gate.opening(), 0);
    QCOMPARE(gate.waiting(), 0);
}

void tst_FleetPoller::reloadKeepsUnchangedUnits()
{
    Fleet fleet(m_store);
    Config first;
    first.units = {unitOn(QStringLiteral("COM1")), unitOn(QStringLiteral("COM2"))};
    first.units[1].id = QStringLiteral("u2");
    fleet.apply(first, false);
    const UnitPoller *kept = fleet.poller(QStringLiteral("u1"));
    const UnitPoller *changed = fleet.poller(QStringLiteral("u2"));
    QVERIFY(kept && changed);
    Config second = first;
    second.units[1].room = QStringLiteral("102");
    second.units.push_back(unitOn(QStringLiteral("COM3")));
    second.units[2].id = QStringLiteral("u3");
    second.poll.status = 30s;
    fleet.apply(second, false);
    QCOMPARE(fleet.poller(QStringLiteral("u1")), kept);
    QVERIFY(fleet.poller(QStringLiteral("u2")) != nullptr);
    QCOMPARE(fleet.poller(QStringLiteral("u2"))->config().room, QStringLiteral("102"));
    QCOMPARE(fleet.poller(QStringLiteral("u1"))->poll().status, Milliseconds(30s));
    QCOMPARE(fleet.pollers().size(), std::size_t(3));
    Config third;
    third.units = {second.units[2]};
    fleet.apply(third, false);
    QCOMPARE(fleet.pollers().size(), std::size_t(1));
    QVERIFY(!fleet.poller(QStringLiteral("u1")));
    QVERIFY(fleet.probe(QStringLiteral("u3")).has_value());
    QVERIFY(!fleet.probe(QStringLiteral("u1")).has_value());
}

QTEST_GUILESS_MAIN(tst_FleetPoller)
#include "tst_fleetpoller.moc"
