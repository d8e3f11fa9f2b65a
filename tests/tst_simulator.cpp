#include "panelfixture.h"
#include "processinfo.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>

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

private:
    // Starts the simulator with these options and the panel on its device, as port 1.
    void start(const QStringList &options = {});
    ui::Form1 &form() { return m_panel->mainWindow(); }
    QString status() { return form().findChild<QLabel *>(QStringLiteral("Label25"))->text(); }

    std::unique_ptr<test::TempStore> m_temp;
    std::unique_ptr<QProcess> m_simulator;
    std::unique_ptr<app::Panel> m_panel;
};

void SimulatorTest::init()
{
    m_temp = std::make_unique<test::TempStore>();
}

void SimulatorTest::cleanup()
{
    m_panel.reset();
    if (m_simulator) {
        m_simulator->terminate();
        m_simulator->waitForFinished(3000);
    }
    m_simulator.reset();
    m_temp.reset();
}

void SimulatorTest::start(const QStringList &options)
{
    m_simulator = std::make_unique<QProcess>();
    m_simulator->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_simulator->start(QStringLiteral(ORVEL_PROJECTOR_SIM), options);
    QVERIFY(m_simulator->waitForStarted());
    QTRY_VERIFY(m_simulator->canReadLine());
    const QString device = QString::fromLocal8Bit(m_simulator->readLine()).trimmed();
    QVERIFY2(device.startsWith(QLatin1String("/dev/")), qPrintable(device));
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
    QTest::newRow("LampUsageTime H") << QByteArray("Command31") << " 1 2 3 4   Hour";
    QTest::newRow("LampUsageTime M") << QByteArray("Command54") << "       0 Minute";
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
    QTest::qWait(200);
    m_panel->monitor().Timer2_Timer();
    QCOMPARE(m_panel->monitor().rxd(), QStringLiteral(" X X X X "));
    QCOMPARE(status(), QString());
}

void SimulatorTest::splitReplyIsInterpretedPieceByPiece()
{
    start({QStringLiteral("--split")});
    QSignalSpy statuses(&m_panel->monitor(), &monitor::TrafficMonitor::statusChanged);
    test::click(&form(), "Command34"); // Input RGB Check: "   1" CR in two writes
    QTRY_COMPARE(statuses.size(), 2);
    QCOMPARE(statuses.at(0).at(0).toString(), QStringLiteral(" Error"));
    QCOMPARE(statuses.at(1).at(0).toString(), QStringLiteral(" Computer"));
    QCOMPARE(m_panel->monitor().rxd(), QStringLiteral(" _ _ _ 1  [CR] "));
}

void SimulatorTest::hangUpLeavesThePanelAliveAndIdle()
{
    start({QStringLiteral("--hangup-after"), QStringLiteral("2")});
    QSignalSpy lost(&m_panel->serialLink(), &port::SerialLink::portLost);
    test::click(&form(), "Command44");
    QTRY_COMPARE(status(), QStringLiteral(" Power ON"));
    test::click(&form(), "Command46");
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(!m_panel->serialLink().isOpen());
    QTRY_COMPARE(m_simulator->state(), QProcess::NotRunning);

    // Idle afterwards: no busy loop on the dead line.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    QTest::qWait(500);
    getrusage(RUSAGE_SELF, &after);
    const auto cpuMs = [](const rusage &r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
    };
    QVERIFY2(cpuMs(after) - cpuMs(before) < 100, qPrintable(QString::number(cpuMs(after) - cpuMs(before))));

    // And still usable: a send is shown and marked unanswered.
    test::click(&form(), "Command44");
    m_panel->monitor().Timer2_Timer();
    QCOMPARE(m_panel->monitor().rxd(), QStringLiteral(" X X X X "));
}

void SimulatorTest::noiseNeverBreaksThePanel()
{
    start({QStringLiteral("--noise"), QStringLiteral("--split")});
    const QStringList known = {QString(),
                               QStringLiteral(" Power ON"),
                               QStringLiteral(" Stand by"),
                               QStringLiteral(" Error"),
                               QStringLiteral(" Computer"),
                               QStringLiteral(" DVI")};
    QElapsedTimer clock;
    clock.start();
    const char *buttons[] = {"Command44", "Command34", "Command17", "Command13"};
    for (int i = 0; clock.elapsed() < 2500; ++i) {
        test::click(&form(), buttons[i % 4]);
        QTest::qWait(60);
        QVERIFY2(known.contains(status()), qPrintable(status()));
    }
    QVERIFY(m_panel->serialLink().isOpen());
    QCOMPARE(m_simulator->state(), QProcess::Running);
}

void SimulatorTest::simulatorSurvivesAFloodWithFlatMemory()
{
    start();
    test::click(&form(), "Command44");
    QTRY_COMPARE(status(), QStringLiteral(" Power ON"));
    const long before = test::rssKb(m_simulator->processId());

    // A megabyte of every byte value but CR, without a pause, then bytes of every value with CRs.
    QByteArray flood(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < flood.size(); ++i)
        flood[i] = char(i % 256 == 13 ? 0 : i % 256);
    QSerialPort &port = m_panel->serialLink().port();
    port.write(flood);
    while (port.bytesToWrite() > 0)
        QVERIFY(port.waitForBytesWritten(5000));
    QByteArray everyByte(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        everyByte[b] = char(b);
    port.write(everyByte.repeated(64));
    QVERIFY(port.waitForBytesWritten(5000));
    QTest::qWait(300);

    QCOMPARE(m_simulator->state(), QProcess::Running);
    const long after = test::rssKb(m_simulator->processId());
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

    const auto row = [](const char *name, QStringList options, int exitCode, const char *saying) {
        QTest::newRow(name) << options << exitCode << QString::fromLatin1(saying);
    };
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
    row("two bad values, both told", {"--delay", "x", "--condition", "3x"}, 2, "--condition");
    row("unknown option", {"--no-such-option"}, 2, "no-such-option");
    row("a bad value given before a good one", {"--store", "1005704", "--store", "2"}, 2,
        "--store: \"1005704\"");
    row("a stray argument", {"stray"}, 2, "Unexpected argument: stray");
    row("good values", {"--delay", "5", "--store", "15", "--lamp-speed", "2.5", "--hangup-after", "3"}, -1,
        "");
    row("the widest values", {"--delay", "600000", "--lamp-speed", "1000000", "--condition", "64"}, -1, "");
}

void SimulatorTest::refusesBadOptionValues()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, saying);
    QProcess simulator;
    simulator.start(QStringLiteral(ORVEL_PROJECTOR_SIM), options);
    QVERIFY(simulator.waitForStarted());
    if (exitCode < 0) {
        // Runs: prints its device and keeps going until told to stop.
        QTRY_VERIFY(simulator.canReadLine());
        QVERIFY(simulator.readLine().startsWith("/dev/"));
        QCOMPARE(simulator.state(), QProcess::Running);
        simulator.terminate();
        QVERIFY(simulator.waitForFinished(5000));
        QCOMPARE(simulator.readAllStandardError(), QByteArray());
        return;
    }
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(simulator.exitCode(), exitCode);
    const QString told = QString::fromLocal8Bit(simulator.readAllStandardError());
    QVERIFY2(told.contains(saying), qPrintable(told));
    QCOMPARE(simulator.readAllStandardOutput(), QByteArray()); // no device opened
}

void SimulatorTest::neverReplacesAFileWithItsLink()
{
    const QString taken = m_temp->folder() + QStringLiteral("/taken");
    QFile file(taken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("someone's file\n");
    file.close();

    QProcess simulator;
    simulator.start(QStringLiteral(ORVEL_PROJECTOR_SIM), {QStringLiteral("--link"), taken});
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitCode(), 2);
    QVERIFY(QString::fromLocal8Bit(simulator.readAllStandardError()).contains(taken));
    QVERIFY(!QFileInfo(taken).isSymLink());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("someone's file\n"));
    file.close();

    // A link an earlier simulator left (to a pseudo-terminal that is gone) is taken over, and removed at the
    // end.
    const QString left = m_temp->folder() + QStringLiteral("/left");
    QVERIFY(QFile::link(QStringLiteral("/dev/pts/999999"), left));
    simulator.start(QStringLiteral(ORVEL_PROJECTOR_SIM), {QStringLiteral("--link"), left});
    QTRY_VERIFY(simulator.canReadLine());
    const QString device = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    QCOMPARE(QFileInfo(left).symLinkTarget(), device);
    simulator.terminate();
    QVERIFY(simulator.waitForFinished(5000));
    QVERIFY(!QFileInfo(left).isSymLink() && !QFileInfo::exists(left));
}

void SimulatorTest::recordsItsDeviceBesideHandEdits()
{
    m_temp->writeRaw(
        "# the room's projector\n[StartUP]\nComPort=1\n; adapters\n[Ports]\nCOM2=/dev/ttyUSB0\n");
    m_simulator = std::make_unique<QProcess>();
    m_simulator->start(QStringLiteral(ORVEL_PROJECTOR_SIM), {QStringLiteral("--store"), QStringLiteral("3")});
    QTRY_VERIFY(m_simulator->canReadLine());
    const QByteArray device = m_simulator->readLine().trimmed();
    QCOMPARE(m_temp->readRaw(), "# the room's projector\n[StartUP]\nComPort=1\n; adapters\n[Ports]\n"
                                "COM2=/dev/ttyUSB0\nCOM3=" +
                                    device + "\n");
}

QTEST_MAIN(SimulatorTest)
#include "tst_simulator.moc"
