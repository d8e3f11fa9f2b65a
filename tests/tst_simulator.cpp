/*
 * Runs the projector simulator as a separate process in two ways: behind a real panel on a
 * pseudo-terminal through start(), or as units on loopback TCP ports or pseudo-terminals through
 * startUnits() with the raw helpers ask() and askDevice(). The simulator prints the address of
 * each unit it opens on standard output, one per line, and every test reads those lines before
 * talking to it. Most bad options instead end it with exit code 2 and a message on standard error.
 * init() gives each test a fresh settings store, and cleanup() tears down panel, simulator and
 * store in that order. Faults come from options, a rules file, control lines and signals.
 */
#include "panelfixture.h"
#include "processinfo.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>

#include <sys/resource.h>
#include <unistd.h>

using namespace orvel;

// The panel against the projector simulator, a separate process on a pseudo-terminal.
class SimulatorTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void statusQueryFromButtonToStatusText_data();
    void statusQueryFromButtonToStatusText();
    void inputChangeIsAnsweredByTheInputQueries();
    void silentProjectorGivesTheNoReplyMarker();
    void splitReplyIsInterpretedPieceByPiece();
    void hangUpLeavesThePanelAliveAndIdle();
    void noiseNeverBreaksThePanel();
    void simulatorSurvivesAFloodWithFlatMemory();
    void refusesBadOptionValues_data();
    void refusesBadOptionValues();
    void neverReplacesAFileWithItsLink();
    void recordsItsDeviceBesideHandEdits();
    void refusedCodesAreTakenInAnyCase();
    void conditionSumIsAnsweredAndLeavesTheStatusAlone();
    void manyUnitsOnLoopbackPortsEachWithItsOwnFaults();
    void manyUnitsOnConsecutivePorts();
    void manyUnitsOnPseudoTerminals();
    void rulesFromAFile();
    void controlLinesChangeUnitsWhileTheyRun_data();
    void controlLinesChangeUnitsWhileTheyRun();
    void signalsSilenceTheChosenUnitsAndBringThemBack();
    void clientsThatComeAndGoEndNothing();
    void unitsAreRecordedAsConsecutivePortsUpTo15();
    void powerKeyAtRunTimeGoesThroughCoolingAndWarmUp();

private:
    // Starts the simulator with these options and the panel on its device, as port 1.
    void start(const QStringList &options = {});
    // The panel's main window, where buttons are clicked by object name.
    ui::Form1 &form() { return m_panel->mainWindow(); }
    // Text of the label named Label25, which the status rows expect to hold the interpreted reply.
    QString status() { return form().findChild<QLabel *>(QStringLiteral("Label25"))->text(); }

    // Starts the simulator with these options and reads the `count` addresses it prints.
    QStringList startUnits(const QStringList &options, int count);

    // New for each test from init(). start() writes the port settings into it before the panel is
    // made.
    std::unique_ptr<test::TempStore> m_temp;
    std::unique_ptr<QProcess> m_simulator;
    // Only start() creates a panel. Tests using startUnits() talk to the units directly.
    std::unique_ptr<app::Panel> m_panel;
};

void SimulatorTest::init()
{
    m_temp = std::make_unique<test::TempStore>();
}

void SimulatorTest::cleanup()
{
    // The panel is destroyed first, before the simulator behind its port is stopped.
    m_panel.reset();
    if (m_simulator) {
        // terminate() sends SIGTERM, and the simulator gets three seconds to end.
        m_simulator->terminate();
        m_simulator->waitForFinished(3000);
    }
    m_simulator.reset();
    m_temp.reset();
}

void SimulatorTest::start(const QStringList &options)
{
    m_simulator = std::make_unique<QProcess>();
    // Standard error goes to the test's own, while standard output stays readable for the device
    // line.
    m_simulator->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_simulator->start(QStringLiteral(ORVEL_PROJECTOR_SIM), options);
    QVERIFY(m_simulator->waitForStarted());
    // The first output line is the pseudo-terminal's device path.
    QTRY_VERIFY(m_simulator->canReadLine());
    const QString device = QString::fromLocal8Bit(m_simulator->readLine()).trimmed();
    QVERIFY2(device.startsWith(QLatin1String("/dev/")), qPrintable(device));
    // Port 1 is pointed at that device and chosen at start-up, both stored before the panel
    // exists.
    m_temp->set(QStringLiteral("Ports/COM1"), device);
    m_temp->set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    m_panel = std::make_unique<app::Panel>();
    m_panel->start();
    QVERIFY(m_panel->serialLink().isOpen());
}

void SimulatorTest::statusQueryFromButtonToStatusText_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("status");
    // A projector that is on, on its computer input, its lamp at 1234 hours of 3000.
    QTest::newRow("Power Status") << QByteArray("Command44") << " Power ON";
    QTest::newRow("PJ Condition") << QByteArray("Command46") << " Normal";
    QTest::newRow("Lamp Status") << QByteArray("Command30") << " Power ON";
    QTest::newRow("Lamp Power") << QByteArray("Command45") << " Power ON";
    // Lamp hours arrive digit by digit with spaces between.
    QTest::newRow("LampUsageTime H") << QByteArray("Command31") << " 1 2 3 4   Hour";
    QTest::newRow("LampUsageTime M") << QByteArray("Command54") << "       0 Minute";
    // 1234 of 3000 hours is 41.1% used, so 59% of lamp life is left, shown digit by digit.
    QTest::newRow("Lamp Life  (%)") << QByteArray("Command28") << "     5 9";
    QTest::newRow("Input RGB Check") << QByteArray("Command34") << " Computer";
    QTest::newRow("Input Video Check") << QByteArray("Command47") << " Error";
    QTest::newRow("Input Mode Check") << QByteArray("Command29") << " RGB";
    QTest::newRow("Input Check") << QByteArray("Command35") << " Computer";
}

void SimulatorTest::statusQueryFromButtonToStatusText()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, status);
    start();
    test::click(&form(), button.constData());
    QTRY_COMPARE(this->status(), status);
}

void SimulatorTest::inputChangeIsAnsweredByTheInputQueries()
{
    start();
    test::click(&form(), "Command9"); // S-VIDEO
    // An input change is acknowledged, and the received display shows the ACK.
    QTRY_COMPARE(m_panel->monitor().rxd(), QStringLiteral("  [ACK] "));
    test::click(&form(), "Command47"); // Input Video Check
    QTRY_COMPARE(status(), QStringLiteral(" S-Video"));
    test::click(&form(), "Command35"); // Input Check
    QTRY_COMPARE(status(), QStringLiteral(" S-Video"));
    test::click(&form(), "Command34"); // Input RGB Check: not an RGB input
    QTRY_COMPARE(status(), QStringLiteral(" Error"));
}

void SimulatorTest::silentProjectorGivesTheNoReplyMarker()
{
    start({QStringLiteral("--silent")});
    test::click(&form(), "Command44");
    // Waits past the send, then calls the reply timer's handler directly instead of waiting for it
    // to fire.
    QTest::qWait(200);
    m_panel->monitor().Timer2_Timer();
    // Four X marks for a reply that never came, and the status stays empty.
    QCOMPARE(m_panel->monitor().rxd(), QStringLiteral(" X X X X "));
    QCOMPARE(status(), QString());
}

void SimulatorTest::splitReplyIsInterpretedPieceByPiece()
{
    start({QStringLiteral("--split")});
    QSignalSpy statuses(&m_panel->monitor(), &monitor::TrafficMonitor::statusChanged);
    test::click(&form(), "Command34"); // Input RGB Check: "   1" CR in two writes
    // With the reply in two pieces, the status is interpreted twice: from the incomplete piece,
    // then from the whole reply.
    QTRY_COMPARE(statuses.size(), 2);
    QCOMPARE(statuses.at(0).at(0).toString(), QStringLiteral(" Error"));
    QCOMPARE(statuses.at(1).at(0).toString(), QStringLiteral(" Computer"));
    // The received display joins both pieces, spaces shown as underscores and the CR marked.
    QCOMPARE(m_panel->monitor().rxd(), QStringLiteral(" _ _ _ 1  [CR] "));
}

void SimulatorTest::hangUpLeavesThePanelAliveAndIdle()
{
    // The line is hung up after two frames: Power Status is answered, and the condition query
    // meets the hang-up.
    start({QStringLiteral("--hangup-after"), QStringLiteral("2")});
    QSignalSpy lost(&m_panel->serialLink(), &port::SerialLink::portLost);
    test::click(&form(), "Command44");
    QTRY_COMPARE(status(), QStringLiteral(" Power ON"));
    test::click(&form(), "Command46");
    // portLost fires once, the link reports closed and the simulator process ends.
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(!m_panel->serialLink().isOpen());
    QTRY_COMPARE(m_simulator->state(), QProcess::NotRunning);

    // Idle afterwards: no busy loop on the dead line.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    QTest::qWait(500);
    getrusage(RUSAGE_SELF, &after);
    // User plus system CPU time in milliseconds: 1 s and 250000 µs make 1250.
    const auto cpuMs = [](const rusage &r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
    };
    // Under 100 ms of CPU in a 500 ms wait means the panel is not spinning on the closed line.
    QVERIFY2(cpuMs(after) - cpuMs(before) < 100, qPrintable(QString::number(cpuMs(after) - cpuMs(before))));

    // And still usable: a send is shown and marked unanswered.
    test::click(&form(), "Command44");
    // Without a line, a send still shows, and the reply timer marks it unanswered.
    m_panel->monitor().Timer2_Timer();
    QCOMPARE(m_panel->monitor().rxd(), QStringLiteral(" X X X X "));
}

void SimulatorTest::noiseNeverBreaksThePanel()
{
    start({QStringLiteral("--noise"), QStringLiteral("--split")});
    // The only status texts allowed while noise and split replies arrive, the empty one included.
    const QStringList known = {QString(),
                               QStringLiteral(" Power ON"),
                               QStringLiteral(" Stand by"),
                               QStringLiteral(" Error"),
                               QStringLiteral(" Computer"),
                               QStringLiteral(" DVI")};
    QElapsedTimer clock;
    clock.start();
    const char *buttons[] = {"Command44", "Command34", "Command17", "Command13"};
    // Cycles through four buttons for two and a half seconds, checking the status 60 ms after each
    // click.
    for (int i = 0; clock.elapsed() < 2500; ++i) {
        test::click(&form(), buttons[i % 4]);
        QTest::qWait(60);
        QVERIFY2(known.contains(status()), qPrintable(status()));
    }
    QVERIFY(m_panel->serialLink().isOpen());
    // Both sides survive: the port is still open and the simulator still runs.
    QCOMPARE(m_simulator->state(), QProcess::Running);
}

void SimulatorTest::simulatorSurvivesAFloodWithFlatMemory()
{
    start();
    test::click(&form(), "Command44");
    QTRY_COMPARE(status(), QStringLiteral(" Power ON"));
    // Resident memory of the simulator in kB, taken once it has answered, as the baseline.
    const long before = test::rssKb(m_simulator->processId());

    // A megabyte of every byte value but CR, without a pause, then bytes of every value with CRs.
    QByteArray flood(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < flood.size(); ++i)
        flood[i] = char(i % 256 == 13 ? 0 : i % 256);
    port::SerialLink &link = m_panel->serialLink();
    // Through the port's own queue, a piece at a time as the line takes it.
    const auto send = [&link](const QByteArray &bytes) {
        // Ten seconds per call, covering both queueing and draining.
        QDeadlineTimer deadline(std::chrono::seconds(10));
        for (qsizetype at = 0; at < bytes.size() && !deadline.hasExpired();) {
            const QByteArray piece = bytes.mid(at, 1024);
            // write() refuses a piece when the queue has no room, and the loop waits a millisecond
            // and retries the same piece.
            if (link.write(piece))
                at += piece.size();
            else
                QTest::qWait(1);
        }
        while (link.queuedBytes() > 0 && !deadline.hasExpired())
            QTest::qWait(1);
        // False when the deadline ran out, whether while queueing or while draining.
        return !deadline.hasExpired();
    };
    QVERIFY(send(flood));
    QByteArray everyByte(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        everyByte[b] = char(b);
    // 64 rounds of all 256 byte values: 16384 bytes with a CR in every round.
    QVERIFY(send(everyByte.repeated(64)));
    QTest::qWait(300);

    QCOMPARE(m_simulator->state(), QProcess::Running);
    const long after = test::rssKb(m_simulator->processId());
    // Less than 1024 kB of growth after more than a megabyte of input.
    QVERIFY2(after - before < 1024,
             qPrintable(QStringLiteral("%1 kB before, %2 kB after").arg(before).arg(after)));
    // Still answering, once a frame starts clean after a CR.
    test::click(&form(), "Command17");
    test::click(&form(), "Command46");
    QTRY_COMPARE(status(), QStringLiteral(" Normal"));
}

void SimulatorTest::refusesBadOptionValues_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");   // -1: runs
    QTest::addColumn<QString>("saying"); // on stderr

    // Adds a row: the options, the expected exit code, and text that standard error must contain.
    const auto row = [](const char *name, QStringList options, int exitCode, const char *saying) {
        QTest::newRow(name) << options << exitCode << QString::fromLatin1(saying);
    };
    // Values are checked for range as well as form, and the message quotes the value and the range
    // allowed.
    row("negative delay", {"--delay", "-5"}, 2, "--delay: \"-5\" is not a whole number from 0 to 600000");
    row("port 99", {"--store", "99"}, 2, "--store: \"99\" is not a whole number from 1 to 15");
    row("port 0", {"--store", "0"}, 2, "--store");
    row("negative hang-up", {"--hangup-after", "-1"}, 2, "--hangup-after");
    row("hang-up after 0 frames", {"--hangup-after", "0"}, 2, "--hangup-after");
    row("lamp speed abc", {"--lamp-speed", "abc"}, 2, "--lamp-speed: \"abc\" is not a number above 0");
    row("lamp speed inf", {"--lamp-speed", "inf"}, 2, "--lamp-speed");
    row("lamp speed nan", {"--lamp-speed", "nan"}, 2, "--lamp-speed");
    row("lamp speed 0", {"--lamp-speed", "0"}, 2, "--lamp-speed");
    row("lamp speed 1e308", {"--lamp-speed", "1e308"}, 2, "--lamp-speed");
    row("fractional condition", {"--condition", "1.5"}, 2, "--condition");
    row("cooling of a day and a second", {"--cooling", "86401"}, 2, "--cooling");
    row("return after nothing", {"--return-after", ""}, 2, "--return-after");
    row("empty device", {"--device", ""}, 2, "--device: a path is needed");
    // Only the message about the second value is checked, so reporting must go on past the first
    // fault.
    row("two bad values, both told", {"--delay", "x", "--condition", "3x"}, 2, "--condition");
    row("unknown option", {"--no-such-option"}, 2, "no-such-option");
    // The bad first value is reported even though a later --store would replace it.
    row("a bad value given before a good one", {"--store", "1005704", "--store", "2"}, 2,
        "--store: \"1005704\"");
    row("a stray argument", {"stray"}, 2, "Unexpected argument: stray");
    row("good values", {"--delay", "5", "--store", "15", "--lamp-speed", "2.5", "--hangup-after", "3"}, -1,
        "");
    row("the widest values", {"--delay", "600000", "--lamp-speed", "1000000", "--condition", "127"}, -1, "");
    // 128 is one past 127, the widest condition the row above accepts.
    row("a condition past every fault", {"--condition", "128"}, 2,
        "--condition: \"128\" is not a whole number from 0 to 127");
    row("a code the catalog does not hold", {"--refuse", "frze"}, 2,
        "--refuse: \"frze\" is not a command code of the catalog (did you mean FREZ?)");
    row("a code of three letters", {"--refuse", "POW"}, 2, "\"POW\" is not a command code");
    row("a good code and a bad one", {"--refuse", "POWR,XYZW"}, 2, "\"XYZW\"");
    // Codes match regardless of case, and --refuse may be given more than once.
    row("codes in any case", {"--refuse", "powr,Frez", "--refuse", "IMBK"}, -1, "");
    row("no codes", {"--refuse", ""}, 2, "--refuse: no codes given");
    row("listen and device", {"--listen", "127.0.0.1:0", "--device", "/dev/null"}, 2,
        "--listen and --device: the simulator listens on a TCP port or opens a serial device, not both");
    row("listen and link", {"--listen", "127.0.0.1:0", "--link", "/tmp/x"}, 2, "--listen and --link");
    row("listen elsewhere than loopback", {"--listen", "0.0.0.0:0"}, 2,
        "--listen: \"0.0.0.0:0\" is not a loopback");
    row("listen on no port", {"--listen", "127.0.0.1"}, 2, "--listen");
    row("listen on a port past 65535", {"--listen", "127.0.0.1:70000"}, 2, "--listen");
    // Ten units from port 65530 would need ports up to 65539, past 65535.
    row("units past the ports", {"--units", "10", "--listen", "127.0.0.1:65530"}, 2, "run past 65535");
    row("no units", {"--units", "0"}, 2, "--units: \"0\" is not a whole number from 1 to 2000");
    row("units and device", {"--units", "2", "--device", "/dev/null"}, 2, "--units and --device");
    row("units and link", {"--units", "2", "--link", "/tmp/x"}, 2, "--units and --link");
    row("a rule for a unit that is not there", {"--units", "3", "--unit-fault", "4:silent"}, 2,
        "--unit-fault \"4:silent\": there are only 3 units");
    // Without --units there is one unit, so unit 2 is out of range.
    row("a rule for unit 2 of one", {"--unit-fault", "2:silent"}, 2, "there are only 1 units");
    row("a rule without units", {"--unit-fault", "silent"}, 2, "is not UNITS:SETTING");
    row("a rule for units backwards", {"--units", "5", "--unit-fault", "4-2:silent"}, 2, "units are");
    row("a rule of the program's", {"--units", "2", "--unit-fault", "1:store=3"}, 2,
        "store is the program's, not a unit's");
    row("a rule of no setting", {"--units", "2", "--unit-fault", "1:sielnt"}, 2, "sielnt is not a setting");
    row("a rule with a bad value", {"--units", "2", "--unit-fault", "2:condition=x"}, 2,
        "condition: \"x\" is not a whole number");
    row("a rule refusing an unknown code", {"--units", "2", "--unit-fault", "2:refuse=POWR,frz"}, 2,
        "\"frz\" is not a command code");
    row("a flag that is neither on nor off", {"--units", "2", "--unit-fault", "2:silent=maybe"}, 2,
        "\"maybe\" is not on or off");
    row("power is a unit's setting only", {"--power"}, 2, "power");
    row("signal units not there", {"--units", "2", "--signal-units", "3"}, 2, "--signal-units");
    // The one row that ends with exit code 1 rather than 2.
    row("control from no FIFO", {"--control", "/nonexistent/fifo"}, 1, "not a FIFO");
    // All units silent, then 2 and 4 set back on; an upper-case setting name and an empty refuse
    // list are both accepted.
    row("good rules",
        {"--units", "4", "--unit-fault", "all:silent", "--unit-fault", "2,4:silent=off", "--unit-fault",
         "3-4:CONDITION=24", "--unit-fault", "1:refuse="},
        -1, "");
}

void SimulatorTest::refusesBadOptionValues()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, saying);
    QProcess simulator;
    simulator.start(QStringLiteral(ORVEL_PROJECTOR_SIM), options);
    QVERIFY(simulator.waitForStarted());
    // A negative exit code marks options that must be accepted.
    if (exitCode < 0) {
        // Runs: prints its device and keeps going until told to stop.
        QTRY_VERIFY(simulator.canReadLine());
        // Without --listen the simulator opens a pseudo-terminal and prints its /dev path.
        QVERIFY(simulator.readLine().startsWith("/dev/"));
        QCOMPARE(simulator.state(), QProcess::Running);
        simulator.terminate();
        QVERIFY(simulator.waitForFinished(5000));
        // A clean run writes nothing to standard error.
        QCOMPARE(simulator.readAllStandardError(), QByteArray());
        return;
    }
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(simulator.exitCode(), exitCode);
    const QString told = QString::fromLocal8Bit(simulator.readAllStandardError());
    QVERIFY2(told.contains(saying), qPrintable(told));
    // A refused run prints no address, so no device was opened.
    QCOMPARE(simulator.readAllStandardOutput(), QByteArray()); // no device opened
}

namespace {

// What a unit on a loopback port answers to one frame within half a second: empty when nothing.
QByteArray ask(const QString &address, const QByteArray &frame)
{
    const QString hostPort = address.mid(int(qstrlen("tcp://")));
    QTcpSocket socket;
    socket.connectToHost(hostPort.section(u':', 0, -2), hostPort.section(u':', -1).toUShort());
    // A text no unit replies, so a failed connection fails every comparison.
    if (!socket.waitForConnected(3000))
        return "(no connection)";
    socket.write(frame + '\r');
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    // Stops at a CR, at the ACK byte 0x06, or after 500 ms, so a silent unit gives an empty array.
    while (clock.elapsed() < 500 && !reply.endsWith('\r') && !reply.endsWith('\x06')) {
        socket.waitForReadyRead(50);
        reply += socket.readAll();
    }
    return reply;
}

// The same over a pseudo-terminal's device.
QByteArray askDevice(const QString &path, const QByteArray &frame)
{
    // Non-blocking, so read() returns at once when no byte has arrived.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return "(not opened)";
    termios raw{};
    ::tcgetattr(fd, &raw);
    // Raw mode, so the line discipline passes CR and every other byte through unchanged and
    // unbuffered.
    cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    const QByteArray bytes = frame + '\r';
    [[maybe_unused]] const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 500 && !reply.endsWith('\r') && !reply.endsWith('\x06')) {
        char chunk[64];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            reply.append(chunk, n);
        else
            QTest::qWait(10);
    }
    ::close(fd);
    return reply;
}

} // namespace

QStringList SimulatorTest::startUnits(const QStringList &options, int count)
{
    m_simulator = std::make_unique<QProcess>();
    // Output and error are kept apart: addresses come on output, and errors stay readable on their
    // own channel.
    m_simulator->setProcessChannelMode(QProcess::SeparateChannels);
    m_simulator->start(QStringLiteral(ORVEL_PROJECTOR_SIM), options);
    if (!m_simulator->waitForStarted())
        return {};
    QStringList addresses;
    QElapsedTimer clock;
    clock.start();
    // Gives the simulator up to 20 seconds to print count addresses.
    while (addresses.size() < count && clock.elapsed() < 20000) {
        // Waits for more output only when no whole line is buffered yet.
        if (!m_simulator->canReadLine() && !m_simulator->waitForReadyRead(200))
            continue;
        while (addresses.size() < count && m_simulator->canReadLine())
            addresses << QString::fromLocal8Bit(m_simulator->readLine()).trimmed();
    }
    // When addresses are short, the simulator's errors are logged, and the caller's size check
    // then fails.
    if (addresses.size() < count)
        qWarning() << m_simulator->readAllStandardError();
    return addresses;
}

void SimulatorTest::refusedCodesAreTakenInAnyCase()
{
    // The codes are given in lower case with a space after the comma.
    const QStringList units = startUnits({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                          QStringLiteral("--refuse"), QStringLiteral("frez, imbk")},
                                         1);
    QCOMPARE(units.size(), 1);
    // A refused code gets no answer at all, neither reply nor ACK.
    QCOMPARE(ask(units[0], "FREZ   1"), QByteArray());
    QCOMPARE(ask(units[0], "IMBK   1"), QByteArray());
    QCOMPARE(ask(units[0], "POWR   1"), QByteArray("\x06"));
}

void SimulatorTest::conditionSumIsAnsweredAndLeavesTheStatusAlone()
{
    start({QStringLiteral("--condition"), QStringLiteral("24")}); // lamp burn-out and lamp life low: 16 + 8
    test::click(&form(), "Command44");
    QTRY_COMPARE(status(), QStringLiteral(" Power ON"));
    test::click(&form(), "Command46");
    // The condition comes back as the sum, 24.
    QTRY_COMPARE(m_panel->monitor().rxd(), QStringLiteral(" _ _ 2 4  [CR] "));
    // The status display knows single values only: a sum leaves it as it was.
    QCOMPARE(status(), QStringLiteral(" Power ON"));
}

void SimulatorTest::manyUnitsOnLoopbackPortsEachWithItsOwnFaults()
{
    const int count = 40;
    // A condition of 1 for every unit, with per-unit rules laid over it.
    const QStringList units = startUnits(
        {QStringLiteral("--units"), QString::number(count), QStringLiteral("--listen"),
         QStringLiteral("127.0.0.1:0"), QStringLiteral("--condition"), QStringLiteral("1"),
         QStringLiteral("--unit-fault"), QStringLiteral("7:silent"), QStringLiteral("--unit-fault"),
         QStringLiteral("9,11-12:condition=48"), QStringLiteral("--unit-fault"),
         QStringLiteral("3:refuse=powr"), QStringLiteral("--unit-fault"), QStringLiteral("12:condition=0")},
        count);
    QCOMPARE(units.size(), count);
    // All forty addresses must be distinct.
    QCOMPARE(QSet<QString>(units.begin(), units.end()).size(), count);
    for (int i = 0; i < count; ++i) {
        const int unit = i + 1;
        QVERIFY2(units[i].startsWith(QLatin1String("tcp://127.0.0.1:")), qPrintable(units[i]));
        // Unit 7 is silent and units 9 and 11 answer 48. Unit 12 answers 0, because its later rule
        // overrides the 48 of 9,11-12. All others keep 1.
        const QByteArray expected = unit == 7                 ? QByteArray()
                                    : unit == 9 || unit == 11 ? QByteArray("  48\r")
                                    : unit == 12              ? QByteArray("   0\r") // the later rule wins
                                                              : QByteArray("   1\r");
        QCOMPARE(ask(units[i], "TABN   1"), expected);
    }
    // units[2] is unit 3, which refuses POWR, while unit 4 beside it still acknowledges.
    QCOMPARE(ask(units[2], "POWR   1"), QByteArray());
    QCOMPARE(ask(units[3], "POWR   1"), QByteArray("\x06"));
    QCOMPARE(m_simulator->state(), QProcess::Running);
    QCOMPARE(m_simulator->readAllStandardError(), QByteArray());
}

void SimulatorTest::manyUnitsOnConsecutivePorts()
{
    // A base port with three free ones from it: taken from the system, then let go.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The system hands out a free port, which is closed at once, so the base and the two after
        // it may still be taken before the simulator binds them.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 base = probe.serverPort();
        probe.close();
        // Base plus two must stay within 65535: a base of 65534 would need 65536.
        if (base > 65533)
            continue;
        const QStringList units =
            startUnits({QStringLiteral("--units"), QStringLiteral("3"), QStringLiteral("--listen"),
                        QStringLiteral("127.0.0.1:%1").arg(base)},
                       3);
        if (units.size() < 3) {
            // Kills this attempt and retries with a new base.
            m_simulator->kill();
            m_simulator->waitForFinished();
            continue; // a port of the three was taken meanwhile
        }
        for (int i = 0; i < 3; ++i) {
            // Unit i listens on base + i.
            QCOMPARE(units[i], QStringLiteral("tcp://127.0.0.1:%1").arg(base + i));
            QCOMPARE(ask(units[i], "POWR????"), QByteArray("   1\r"));
        }
        return;
    }
    QSKIP("no three free ports in a row were found");
}

void SimulatorTest::manyUnitsOnPseudoTerminals()
{
    const int count = 20;
    // No --listen, so each unit gets a pseudo-terminal.
    const QStringList units = startUnits({QStringLiteral("--units"), QString::number(count),
                                          QStringLiteral("--unit-fault"), QStringLiteral("20:standby")},
                                         count);
    QCOMPARE(units.size(), count);
    QCOMPARE(QSet<QString>(units.begin(), units.end()).size(), count);
    for (int i = 0; i < count; ++i) {
        QVERIFY2(units[i].startsWith(QLatin1String("/dev/")), qPrintable(units[i]));
        // Unit 20 is in standby and answers 0, the others 1.
        QCOMPARE(askDevice(units[i], "POWR????"), QByteArray(i + 1 == count ? "   0\r" : "   1\r"));
    }
}

void SimulatorTest::rulesFromAFile()
{
    const QString path = m_temp->folder() + QStringLiteral("/faults");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Comment lines, a blank line, two rules on one line and a trailing comment are all accepted.
    file.write("# the rooms of building 12\n2:silent   3:condition=16 # lamp gone\n\n3:refuse=POWR\n");
    file.close();
    QStringList units =
        startUnits({QStringLiteral("--units"), QStringLiteral("3"), QStringLiteral("--listen"),
                    QStringLiteral("127.0.0.1:0"), QStringLiteral("--unit-faults"), path,
                    QStringLiteral("--unit-fault"), QStringLiteral("2:silent=off")},
                   3);
    QCOMPARE(units.size(), 3);
    // Unit 1 has no rule and answers condition 0.
    QCOMPARE(ask(units[0], "TABN   1"), QByteArray("   0\r"));
    QCOMPARE(ask(units[1], "TABN   1"), QByteArray("   0\r")); // the command line wins over the file
    QCOMPARE(ask(units[2], "TABN   1"), QByteArray("  16\r"));
    QCOMPARE(ask(units[2], "POWR   1"), QByteArray());
    // Ends the first simulator and gives the second part a fresh store.
    cleanup();
    init();

    // A fault in the file is told with its line, and nothing runs.
    const QString bad = m_temp->folder() + QStringLiteral("/bad");
    QFile badFile(bad);
    QVERIFY(badFile.open(QIODevice::WriteOnly));
    badFile.write("1:silent\n\n1:condition=999\n");
    badFile.close();
    QProcess simulator;
    simulator.start(QStringLiteral(ORVEL_PROJECTOR_SIM), {QStringLiteral("--unit-faults"), bad});
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitCode(), 2);
    const QString told = QString::fromLocal8Bit(simulator.readAllStandardError());
    // Reported as path, line number and the rule in quotes.
    QVERIFY2(told.contains(bad + QStringLiteral(":3: \"1:condition=999\"")), qPrintable(told));
    QCOMPARE(simulator.readAllStandardOutput(), QByteArray());
}

void SimulatorTest::controlLinesChangeUnitsWhileTheyRun_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::newRow("standard input") << false;
    QTest::newRow("FIFO") << true;
}

void SimulatorTest::controlLinesChangeUnitsWhileTheyRun()
{
    QFETCH(bool, fifo);
    const QString fifoPath = m_temp->folder() + QStringLiteral("/control");
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(fifoPath).constData(), 0600), 0);
    const QStringList units = startUnits({QStringLiteral("--units"), QStringLiteral("3"),
                                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                          QStringLiteral("--control"), fifo ? fifoPath : QStringLiteral("-")},
                                         3);
    QCOMPARE(units.size(), 3);
    QFile fifoFile(fifoPath);
    if (fifo)
        QVERIFY(fifoFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const auto control = [&](const QByteArray &line) {
        if (fifo)
            fifoFile.write(line);
        else
            m_simulator->write(line);
    };
    // Reads the next output line, waiting up to five seconds. Each applied line is echoed after
    // "set" with its spaces collapsed.
    const auto nextLine = [this] {
        QElapsedTimer clock;
        clock.start();
        while (!m_simulator->canReadLine() && clock.elapsed() < 5000)
            m_simulator->waitForReadyRead(100);
        return m_simulator->readLine().trimmed();
    };

    QCOMPARE(ask(units[1], "TABN   1"), QByteArray("   0\r"));
    control("2:silent  1,3:condition=16\n");
    QCOMPARE(nextLine(), QByteArray("set 2:silent 1,3:condition=16"));
    QCOMPARE(ask(units[0], "TABN   1"), QByteArray("  16\r"));
    QCOMPARE(ask(units[1], "TABN   1"), QByteArray());
    QCOMPARE(ask(units[2], "TABN   1"), QByteArray("  16\r"));

    // A line with a fault anywhere changes nothing, is told on stderr, and the simulator goes on.
    control("2:silent=off 4:silent\n3:standby\nall:sielnt\n");
    QByteArray told;
    // Collects standard error until three messages, one per line, have come.
    QTRY_VERIFY2((told += m_simulator->readAllStandardError()).count('\n') >= 3, told.constData());
    QVERIFY2(told.contains("control: \"4:silent\": there are only 3 units\n"), told.constData());
    QVERIFY2(told.contains("control: \"3:standby\": standby does not change while the simulator runs\n"),
             told.constData());
    QVERIFY2(told.contains("control: \"all:sielnt\": sielnt is not a setting"), told.constData());
    QTest::qWait(100);
    // Unit 2 is still silent.
    QCOMPARE(ask(units[1], "TABN   1"), QByteArray());

    // Pieces of a line wait for its end.
    control("all:silent=off al");
    control("l:refuse=POWR,frez\n");
    QCOMPARE(nextLine(), QByteArray("set all:silent=off all:refuse=POWR,frez"));
    QCOMPARE(ask(units[1], "TABN   1"), QByteArray("   0\r"));
    // POWR and FREZ are now refused on every unit.
    QCOMPARE(ask(units[1], "POWR   1"), QByteArray());
    QCOMPARE(ask(units[1], "FREZ   1"), QByteArray());
    // An empty list lifts unit 2's refusals.
    control("2:refuse=\n");
    QCOMPARE(nextLine(), QByteArray("set 2:refuse="));
    QCOMPARE(ask(units[1], "POWR   1"), QByteArray("\x06"));
    QCOMPARE(m_simulator->state(), QProcess::Running);
}

void SimulatorTest::signalsSilenceTheChosenUnitsAndBringThemBack()
{
    const QStringList units =
        startUnits({QStringLiteral("--units"), QStringLiteral("3"), QStringLiteral("--listen"),
                    QStringLiteral("127.0.0.1:0"), QStringLiteral("--signal-units"), QStringLiteral("2-3")},
                   3);
    QCOMPARE(units.size(), 3);
    ::kill(pid_t(m_simulator->processId()), SIGUSR1);
    QTRY_VERIFY(m_simulator->canReadLine());
    QCOMPARE(m_simulator->readLine().trimmed(), QByteArray("set silent by SIGUSR1"));
    QCOMPARE(ask(units[0], "POWR????"), QByteArray("   1\r"));
    QCOMPARE(ask(units[1], "POWR????"), QByteArray());
    QCOMPARE(ask(units[2], "POWR????"), QByteArray());
    ::kill(pid_t(m_simulator->processId()), SIGUSR2);
    QTRY_VERIFY(m_simulator->canReadLine());
    QCOMPARE(m_simulator->readLine().trimmed(), QByteArray("set answering by SIGUSR2"));
    QCOMPARE(ask(units[1], "POWR????"), QByteArray("   1\r"));
    QCOMPARE(ask(units[2], "POWR????"), QByteArray("   1\r"));
}

void SimulatorTest::neverReplacesAFileWithItsLink()
{
    const QString taken = m_temp->folder() + QStringLiteral("/taken");
    QFile file(taken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("someone's file\n");
    file.close();

    QProcess simulator;
    // An existing regular file at the link path makes the simulator refuse to start.
    simulator.start(QStringLiteral(ORVEL_PROJECTOR_SIM), {QStringLiteral("--link"), taken});
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitCode(), 2);
    QVERIFY(QString::fromLocal8Bit(simulator.readAllStandardError()).contains(taken));
    // The file is still a regular file with its own text.
    QVERIFY(!QFileInfo(taken).isSymLink());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("someone's file\n"));
    file.close();

    // A link an earlier simulator left (to a pseudo-terminal that is gone) is taken over, and removed at the
    // end.
    const QString left = m_temp->folder() + QStringLiteral("/left");
    QVERIFY(QFile::link(QStringLiteral("/dev/pts/999999"), left));
    // The same QProcess is started again now that its first run has ended.
    simulator.start(QStringLiteral(ORVEL_PROJECTOR_SIM), {QStringLiteral("--link"), left});
    QTRY_VERIFY(simulator.canReadLine());
    const QString device = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    // The old link now points at the new device.
    QCOMPARE(QFileInfo(left).symLinkTarget(), device);
    simulator.terminate();
    QVERIFY(simulator.waitForFinished(5000));
    // Terminating removes the link it made.
    QVERIFY(!QFileInfo(left).isSymLink() && !QFileInfo::exists(left));
}

void SimulatorTest::recordsItsDeviceBesideHandEdits()
{
    // A store with # and ; comments and a second port already set by hand.
    m_temp->writeRaw(
        "# the room's projector\n[StartUP]\nComPort=1\n; adapters\n[Ports]\nCOM2=/dev/ttyUSB0\n");
    m_simulator = std::make_unique<QProcess>();
    m_simulator->start(QStringLiteral(ORVEL_PROJECTOR_SIM), {QStringLiteral("--store"), QStringLiteral("3")});
    QTRY_VERIFY(m_simulator->canReadLine());
    const QByteArray device = m_simulator->readLine().trimmed();
    // The file is kept byte for byte, with COM3 appended under [Ports].
    QCOMPARE(m_temp->readRaw(), "# the room's projector\n[StartUP]\nComPort=1\n; adapters\n[Ports]\n"
                                "COM2=/dev/ttyUSB0\nCOM3=" +
                                    device + "\n");
}

void SimulatorTest::clientsThatComeAndGoEndNothing()
{
    const QStringList units = startUnits({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                          QStringLiteral("--delay"), QStringLiteral("150")},
                                         1);
    QCOMPARE(units.size(), 1);
    const QString hostPort = units[0].mid(6);
    // Clients that ask and leave before the late reply, some of them with a reset rather than a close.
    for (int i = 0; i < 20; ++i) {
        QTcpSocket client;
        client.connectToHost(hostPort.section(u':', 0, -2), hostPort.section(u':', -1).toUShort());
        QVERIFY(client.waitForConnected(3000));
        // The last client also leaves part of a frame without its CR.
        client.write(i == 19 ? QByteArray("POWR????\rTLT") : QByteArray("POWR????\r"));
        QVERIFY(client.waitForBytesWritten(3000));
        // Odd clients set an option before aborting, so the two kinds of leaving alternate.
        if (i % 2)
            client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // abort() closes the socket at once, before the 150 ms delayed reply is due.
        client.abort();
    }
    // The next one gets its own reply only: none meant for one that left, no piece of a frame joined to its
    // own.
    QCOMPARE(ask(units[0], "TABN   1"), QByteArray("   0\r"));
    // Gives the late replies to clients that left time to come due; the simulator must still run
    // afterwards.
    QTest::qWait(300);
    QCOMPARE(m_simulator->state(), QProcess::Running);
    QCOMPARE(ask(units[0], "POWR????"), QByteArray("   1\r"));
}

void SimulatorTest::unitsAreRecordedAsConsecutivePortsUpTo15()
{
    const QStringList units = startUnits(
        {QStringLiteral("--units"), QStringLiteral("4"), QStringLiteral("--store"), QStringLiteral("13")}, 4);
    QCOMPARE(units.size(), 4);
    // Read at once: every address printed is in the store already.
    QCOMPARE(m_temp->value(QStringLiteral("Ports/COM13")).toString(), units[0]);
    QCOMPARE(m_temp->value(QStringLiteral("Ports/COM14")).toString(), units[1]);
    QCOMPARE(m_temp->value(QStringLiteral("Ports/COM15")).toString(), units[2]);
    // A fourth unit would be port 16, past 15, so its address appears nowhere in the store.
    QVERIFY(!m_temp->readRaw().contains(units[3].toLocal8Bit())); // past port 15: not recorded
    QCOMPARE(m_simulator->readAllStandardError(), QByteArray());
}

void SimulatorTest::powerKeyAtRunTimeGoesThroughCoolingAndWarmUp()
{
    const QStringList units =
        startUnits({QStringLiteral("--units"), QStringLiteral("2"), QStringLiteral("--listen"),
                    QStringLiteral("127.0.0.1:0"), QStringLiteral("--cooling"), QStringLiteral("1"),
                    QStringLiteral("--warm-up"), QStringLiteral("1"), QStringLiteral("--refuse"),
                    QStringLiteral("POWR"), QStringLiteral("--unit-fault"), QStringLiteral("1:power=off"),
                    QStringLiteral("--control"), QStringLiteral("-")},
                   2);
    QCOMPARE(units.size(), 2);
    // Unit 1 starts in standby because of its rule.
    QCOMPARE(ask(units[0], "POWR????"), QByteArray("   0\r")); // started in standby
    QCOMPARE(ask(units[1], "POWR????"), QByteArray("   1\r"));

    // The key works whatever codes the line refuses.
    m_simulator->write("2:power=off\n");
    QTRY_VERIFY(m_simulator->canReadLine());
    QCOMPARE(m_simulator->readLine().trimmed(), QByteArray("set 2:power=off"));
    QCOMPARE(ask(units[1], "TPOW   1"), QByteArray("   2\r"));                        // cooling
    // Cooling lasts one second here, so five seconds leave ample room.
    QTRY_COMPARE_WITH_TIMEOUT(ask(units[1], "TLPS   1"), QByteArray("   1\r"), 5000); // then standby

    m_simulator->write("2:power=on\n");
    QTRY_VERIFY(m_simulator->canReadLine());
    QCOMPARE(m_simulator->readLine().trimmed(), QByteArray("set 2:power=on"));
    QCOMPARE(ask(units[1], "TLPS   1"), QByteArray("   3\r")); // warming up
    QTRY_COMPARE_WITH_TIMEOUT(ask(units[1], "POWR????"), QByteArray("   1\r"), 5000);
    // A control line for unit 2 leaves unit 1 as it was.
    QCOMPARE(ask(units[0], "POWR????"), QByteArray("   0\r")); // the other unit untouched
}

QTEST_MAIN(SimulatorTest)
#include "tst_simulator.moc"
