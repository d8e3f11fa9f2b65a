#include "link/globals.h"
#include "linkfixture.h"
#include "monitor/replystatistics.h"
#include "monitor/sessionlog.h"
#include "monitor/trafficmonitor.h"
#include "monitor/trafficrecord.h"
#include "panelfixture.h"
#include "ui/cmdlist/form3.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace orvel;
using monitor::Entry;
using monitor::EntryKind;
using monitor::Outcome;
using monitor::TrafficMonitor;
using monitor::TrafficRecord;

namespace {

constexpr auto kChildVariable = "ORVEL_RECORD_CHILD_FOLDER";
constexpr int kChildEntries = 50;

// The log writer in a process of its own: records kChildEntries entries, says so, and waits to be killed.
int childMain()
{
    TrafficRecord record;
    record.setPortName(QStringLiteral("COM3"));
    record.setLog(std::make_unique<monitor::SessionLog>(
        monitor::SessionLog::inFolder(qEnvironmentVariable(kChildVariable))));
    if (!record.log())
        return 3;
    for (int i = 0; i < kChildEntries; ++i) {
        record.recordSent("POWR????\r", QStringLiteral("Command44 Power Status"), true, 0);
        record.recordReceived("   1\r", QStringLiteral(" Power ON"), 1'500'000);
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;)
        ::pause();
}

QStringList fields(const QString &line)
{
    return line.split(u'\t');
}

} // namespace

class RecordTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void recordsTheOpenedPort();
    void drainClockAnswersWhenTheLineIsEmpty();
    void recordsAFrameAndItsReply();
    void recordsAReplyInTwoPieces();
    void recordsAWaitThatEndsEmpty();
    void recordsAReplyAfterTheWait();
    void sendsToAClosedPortAreMarked();
    void keepsWithinItsBudget_data();
    void keepsWithinItsBudget();
    void statistics_data();
    void statistics();
    void statisticsGroupBeyondTheCodeLimit();
    void logLinesKeepTheirEightFieldsThenTheCode();
    void logFolderFromTheEnvironmentAndTheStore_data();
    void logFolderFromTheEnvironmentAndTheStore();
    void logFolderKeepsItsCap();
    void logLinesSurviveAKill();
    void panelNamesItsSenders();
    void replyTimesFollowTheSimulatorsDelay();
    void unwritableLogFolderIsSaidOnce_data();
    void unwritableLogFolderIsSaidOnce();

private:
    const Entry &last(EntryKind kind) const;

    link::Globals m_globals;
    std::unique_ptr<test::LinkOnPty> m_fixture;
    std::unique_ptr<TrafficMonitor> m_monitor;
    TrafficRecord *m_record = nullptr;
};

void RecordTest::init()
{
    m_globals = {};
    m_fixture = std::make_unique<test::LinkOnPty>();
    QVERIFY(m_fixture->projector.isValid());
    m_monitor = std::make_unique<TrafficMonitor>(m_globals, m_fixture->link);
    m_record = &m_monitor->record();
    connect(&m_fixture->link, &link::SerialLink::comm, m_monitor.get(), &TrafficMonitor::MSComm1_OnComm);
    QVERIFY(m_fixture->link.open());
    m_monitor->applyTimerRegime(monitor::TimerMoment::StartUp);
}

void RecordTest::cleanup()
{
    m_monitor.reset();
    m_fixture.reset();
}

const Entry &RecordTest::last(EntryKind kind) const
{
    for (std::size_t i = m_record->size(); i-- > 0;) {
        if (m_record->at(i).kind == kind)
            return m_record->at(i);
    }
    static const Entry none;
    return none;
}

void RecordTest::recordsTheOpenedPort()
{
    QCOMPARE(m_record->size(), std::size_t(1));
    const Entry &opened = m_record->at(0);
    QCOMPARE(opened.kind, EntryKind::Port);
    QCOMPARE(opened.port, QStringLiteral("COM1"));
    QCOMPARE(opened.source, QStringLiteral("opened %1 9600,N,8,1").arg(m_fixture->projector.devicePath()));

    m_fixture->link.close();
    QCOMPARE(m_record->at(1).source, QStringLiteral("closed"));
    m_fixture->link.setPortNumber(0);
    QVERIFY(!m_fixture->link.open());
    QCOMPARE(m_record->at(2).source, QStringLiteral("not opened: COM0: not a port number from 1 to 15"));
}

void RecordTest::drainClockAnswersWhenTheLineIsEmpty()
{
    const int descriptor = int(m_fixture->link.port().handle());
    QVERIFY(link::DrainClock::drainsAtOnce(descriptor));
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    QVERIFY(!link::DrainClock::drainsAtOnce(plain.handle()));

    link::DrainClock clock;
    QSignalSpy drained(&clock, &link::DrainClock::drained);
    const qint64 before = link::DrainClock::now();
    QVERIFY(m_fixture->link.write("POWR????\r"));
    QVERIFY(clock.request(descriptor, 42));
    QVERIFY(clock.request(plain.handle(), 43)); // no terminal: the wait fails and nothing is said
    QTRY_COMPARE(drained.size(), 1);
    QCOMPARE(drained[0][0].toULongLong(), quint64(42));
    QVERIFY(drained[0][1].toLongLong() >= before && drained[0][1].toLongLong() <= link::DrainClock::now());
    QVERIFY(!clock.request(-1, 44));
    QTest::qWait(50);
    QCOMPARE(drained.size(), 1);
}

void RecordTest::recordsAFrameAndItsReply()
{
    m_monitor->sendCommand("POWR????", QStringLiteral("Command44 Power Status"));
    QCOMPARE(m_fixture->projector.read(9), QByteArray("POWR????\r"));
    const Entry &sent = last(EntryKind::Sent);
    QCOMPARE(sent.source, QStringLiteral("Command44 Power Status"));
    QCOMPARE(sent.bytes, QByteArray("POWR????\r"));
    QCOMPARE(monitor::tokensText(sent), m_monitor->txd());
    QCOMPARE(monitor::hexText(sent), QStringLiteral("50 4F 57 52 3F 3F 3F 3F 0D"));
    QCOMPARE(sent.outcome, Outcome::Waiting);

    m_fixture->projector.write("   1\r");
    QTRY_COMPARE(last(EntryKind::Received).bytes, QByteArray("   1\r"));
    const Entry &reply = last(EntryKind::Received);
    QCOMPARE(monitor::tokensText(reply), m_monitor->rxd());
    QCOMPARE(reply.status, QStringLiteral(" Power ON"));
    QCOMPARE(reply.exchange, sent.serial);
    QVERIFY(reply.completes);
    QVERIFY2(reply.firstMs >= 0 && reply.firstMs == reply.endMs, qPrintable(monitor::replyText(reply)));
    QCOMPARE(last(EntryKind::Sent).outcome, Outcome::Answered);

    m_monitor->Timer2_Timer(); // the wait ends: the exchange is counted
    const std::vector<monitor::CodeFigures> figures = m_record->statistics().figures();
    QCOMPARE(figures.size(), std::size_t(1));
    QCOMPARE(figures[0].code, QStringLiteral("POWR"));
    QCOMPARE(figures[0].count, 1);
    QCOMPARE(figures[0].answered, 1);
    QCOMPARE(figures[0].noReply, 0);
    QCOMPARE(*figures[0].medianMs, reply.endMs);
}

void RecordTest::recordsAReplyInTwoPieces()
{
    m_monitor->sendCommand("POWR????");
    m_fixture->projector.write("   ");
    QTRY_COMPARE(last(EntryKind::Received).bytes, QByteArray("   "));
    QVERIFY(!last(EntryKind::Received).completes);
    QCOMPARE(monitor::replyText(last(EntryKind::Received)), QString());
    QCOMPARE(last(EntryKind::Received).status, QString()); // the head alone is no status
    QTest::qWait(20);
    m_fixture->projector.write("1\r");
    QTRY_COMPARE(last(EntryKind::Received).bytes, QByteArray("1\r"));
    const Entry &end = last(EntryKind::Received);
    QVERIFY(end.completes);
    QCOMPARE(end.status, QStringLiteral(" Power ON"));
    QCOMPARE(monitor::tokensText(end), QStringLiteral(" 1  [CR] "));
    QVERIFY2(end.endMs - end.firstMs >= 15, qPrintable(monitor::replyText(end)));
}

void RecordTest::recordsAWaitThatEndsEmpty()
{
    m_monitor->sendCommand("POWR????");
    m_monitor->Timer2_Timer();
    const Entry &empty = m_record->at(m_record->size() - 1);
    QCOMPARE(empty.kind, EntryKind::NoReply);
    QCOMPARE(empty.status, QString::fromLatin1(monitor::kNoReplyMarker));
    QCOMPARE(monitor::tokensText(empty), m_monitor->rxd());
    QCOMPARE(empty.exchange, last(EntryKind::Sent).serial);
    QCOMPARE(last(EntryKind::Sent).outcome, Outcome::NoReply);
    const monitor::CodeFigures figures = m_record->statistics().figures().at(0);
    QCOMPARE(figures.noReply, 1);
    QVERIFY(!figures.medianMs);

    // A send before the wait ends closes the exchange too, without a marker.
    m_monitor->sendCommand("TABN   1");
    m_monitor->sendCommand("TABN   1");
    QCOMPARE(m_record->at(m_record->size() - 2).outcome, Outcome::NoReply);
    QCOMPARE(m_record->statistics().figures().at(1).code, QStringLiteral("TABN"));
}

void RecordTest::recordsAReplyAfterTheWait()
{
    m_monitor->sendCommand("POWR????");
    m_monitor->Timer2_Timer();
    m_fixture->projector.write("   1\r");
    QTRY_COMPARE(last(EntryKind::Received).bytes, QByteArray("   1\r"));
    const Entry &late = last(EntryKind::Received);
    QCOMPARE(late.exchange, quint64(0));
    QVERIFY(!late.completes);
    QCOMPARE(monitor::replyText(late), QString());
    QCOMPARE(late.status, QStringLiteral(" Power ON")); // the display showed it all the same
    QCOMPARE(last(EntryKind::Sent).outcome, Outcome::NoReply);
}

void RecordTest::sendsToAClosedPortAreMarked()
{
    m_fixture->link.close();
    m_monitor->sendCommand("POWR????", QStringLiteral("Command44 Power Status"));
    QCOMPARE(last(EntryKind::Sent).source, QStringLiteral("Command44 Power Status (not sent: port closed)"));
}

void RecordTest::keepsWithinItsBudget_data()
{
    QTest::addColumn<qsizetype>("pieceBytes");
    QTest::addColumn<int>("entries");
    QTest::addColumn<std::size_t>("most"); // what the budget holds of such entries
    QTest::newRow("entry budget") << qsizetype(1) << int(TrafficRecord::kEntryBudget + 10)
                                  << TrafficRecord::kEntryBudget;
    const qsizetype big = TrafficRecord::kEntryBytesLimit;
    QTest::newRow("byte budget") << big << int(TrafficRecord::kByteBudget / big + 10)
                                 << std::size_t(TrafficRecord::kByteBudget / big);
}

void RecordTest::keepsWithinItsBudget()
{
    QFETCH(qsizetype, pieceBytes);
    QFETCH(int, entries);
    QFETCH(std::size_t, most);
    TrafficRecord record;
    QSignalSpy dropped(&record, &TrafficRecord::droppedFromFront);
    const QByteArray piece(pieceBytes + 100, 'x'); // larger than an entry holds, for the byte row
    for (int i = 0; i < entries; ++i)
        record.recordReceived(piece, std::nullopt, 0);
    // Once over, the oldest tenth went at once: one drop, the newest entries kept.
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped[0][0].toULongLong(), record.droppedCount());
    QCOMPARE(record.droppedCount() + record.size(), quint64(entries));
    const std::size_t afterDrop = record.size() - (std::size_t(entries) - most - 1);
    QVERIFY2(afterDrop <= most - most / 10 && afterDrop + 1 >= most - most / 10,
             qPrintable(QString::number(afterDrop)));
    QCOMPARE(record.at(0).serial, record.droppedCount() + 1);
    QCOMPARE(record.at(record.size() - 1).serial, quint64(entries));
    QCOMPARE(record.at(0).bytes.size(), std::min(piece.size(), TrafficRecord::kEntryBytesLimit));
}

void RecordTest::statistics_data()
{
    QTest::addColumn<QList<double>>("times");
    QTest::addColumn<double>("median");
    QTest::addColumn<double>("p95");
    QList<double> hundred;
    for (int i = 100; i >= 1; --i)
        hundred << i;
    QTest::newRow("1 to 100") << hundred << 50.5 << 95.0;
    QTest::newRow("one") << QList<double>{7.5} << 7.5 << 7.5;
    QTest::newRow("odd count") << QList<double>{3, 1, 2} << 2.0 << 3.0;
    QTest::newRow("one slow in twenty") << QList<double>(19, 10.0) + QList<double>{900} << 10.0 << 10.0;
}

void RecordTest::statistics()
{
    QFETCH(QList<double>, times);
    QFETCH(double, median);
    QFETCH(double, p95);
    monitor::ReplyStatistics statistics;
    for (const double ms : times)
        statistics.add(QStringLiteral("POWR"), true, ms);
    statistics.add(QStringLiteral("POWR"), false, std::nullopt);
    const monitor::CodeFigures row = statistics.figures().at(0);
    QCOMPARE(row.count, times.size() + 1);
    QCOMPARE(row.answered, times.size());
    QCOMPARE(row.noReply, 1);
    QCOMPARE(*row.medianMs, median);
    QCOMPARE(*row.p95Ms, p95);
    QCOMPARE(*row.minimumMs, *std::min_element(times.begin(), times.end()));
    QCOMPARE(*row.maximumMs, *std::max_element(times.begin(), times.end()));
}

void RecordTest::statisticsGroupBeyondTheCodeLimit()
{
    monitor::ReplyStatistics statistics;
    for (std::size_t i = 0; i < monitor::ReplyStatistics::kCodeLimit + 50; ++i)
        statistics.add(QString::number(i), true, 1.0);
    QCOMPARE(statistics.codeCount(), monitor::ReplyStatistics::kCodeLimit + 1);
    statistics.add(QString::number(3), true, 1.0); // a known code keeps its own row
    qint64 total = 0;
    for (const monitor::CodeFigures &row : statistics.figures())
        total += row.count;
    QCOMPARE(total, qint64(monitor::ReplyStatistics::kCodeLimit + 51));
}

void RecordTest::logLinesKeepTheirEightFieldsThenTheCode()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.log"));
    m_record->setLog(std::make_unique<monitor::SessionLog>(monitor::SessionLog::toFile(path)));
    QVERIFY(m_record->log());
    m_monitor->sendCommand("POWR????", QStringLiteral("Command44\tPower Status"));
    m_fixture->projector.write("   1\r");
    QTRY_COMPARE(last(EntryKind::Received).bytes, QByteArray("   1\r"));
    m_monitor->sendCommand("TABN   1");
    m_monitor->Timer2_Timer();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    QCOMPARE(lines.size(), 5); // TX, RX, TX, NOREPLY and the empty rest after the last newline
    QCOMPARE(lines.last(), QString());
    const QRegularExpression time(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"));
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(fields(lines[i]).size(), 9);
        QVERIFY2(time.match(fields(lines[i])[0]).hasMatch(), qPrintable(lines[i]));
        QCOMPARE(fields(lines[i])[1], QStringLiteral("COM1"));
    }
    QCOMPARE(fields(lines[0]).mid(2),
             (QStringList{"TX", "Command44 Power Status", "50 4F 57 52 3F 3F 3F 3F 0D",
                          " P O W R ? ? ? ?  [CR] ", "", "", "POWR"}));
    QCOMPARE(fields(lines[1]).mid(2, 5),
             (QStringList{"RX", "", "20 20 20 31 0D", " _ _ _ 1  [CR] ", " Power ON"}));
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d+\.\d/\d+\.\d$)")).match(fields(lines[1])[7]).hasMatch(),
             qPrintable(lines[1]));
    // The command code of the exchange each line belongs to, in a field of its own after the first eight.
    QCOMPARE(fields(lines[1])[8], QStringLiteral("POWR"));
    QCOMPARE(fields(lines[2])[8], QStringLiteral("TABN"));
    QCOMPARE(fields(lines[3]).mid(2), (QStringList{"NOREPLY", "", "", " X X X X ", " X X X X ", "", "TABN"}));
}

void RecordTest::logFolderFromTheEnvironmentAndTheStore_data()
{
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("expectEnabled");
    QTest::addColumn<QString>("expectFolder");
    const QString home = QDir::homePath();
    QTest::newRow("state home") << QByteArray("/var/tmp/state") << ""
                                << "" << true << "/var/tmp/state/ORVEL/log";
    QTest::newRow("relative state home ignored") << QByteArray("relative/state") << ""
                                                 << "" << true << home + "/.local/state/ORVEL/log";
    QTest::newRow("no state home") << QByteArray() << ""
                                   << "" << true << home + "/.local/state/ORVEL/log";
    QTest::newRow("turned off") << QByteArray() << "Off"
                                << "" << false << home + "/.local/state/ORVEL/log";
    QTest::newRow("another folder") << QByteArray("/var/tmp/state") << "1"
                                    << "/srv/logs/" << true << "/srv/logs";
    QTest::newRow("a folder under home") << QByteArray() << "yes"
                                         << "~/orvel-logs" << true << home + "/orvel-logs";
}

void RecordTest::logFolderFromTheEnvironmentAndTheStore()
{
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, enabled);
    QFETCH(QString, folder);
    QFETCH(bool, expectEnabled);
    QFETCH(QString, expectFolder);
    const QByteArray before = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", stateHome);
    m_fixture->temp.set(QStringLiteral("Log/Enabled"), enabled);
    m_fixture->temp.set(QStringLiteral("Log/Folder"), folder);
    const monitor::LogPlace place = monitor::SessionLog::placeFromStore(m_fixture->store);
    qputenv("XDG_STATE_HOME", before);
    QCOMPARE(place.enabled, expectEnabled);
    QCOMPARE(place.folder, expectFolder);
}

void RecordTest::logFolderKeepsItsCap()
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    // Four earlier days of a quarter of the cap each, and a file that is not a log.
    const QDateTime now = QDateTime::currentDateTime();
    const char *days[] = {"orvel-2026-01-01.log", "orvel-2026-01-02.log", "orvel-2026-01-03.log",
                          "orvel-2026-01-04.log"};
    for (int i = 0; i < 4; ++i) {
        QFile file(folder + u'/' + QLatin1String(days[i]));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(monitor::SessionLog::kPartBytes));
        QVERIFY(file.setFileTime(now.addDays(i - 10), QFileDevice::FileModificationTime));
    }
    QFile other(folder + QStringLiteral("/notes.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    QVERIFY(other.resize(monitor::SessionLog::kFolderCapBytes));
    other.close();

    monitor::SessionLog log = monitor::SessionLog::inFolder(folder);
    QVERIFY(log.isOpen());
    // Today's part and the three newest days fill the cap; the oldest day went first.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/orvel-2026-01-01.log")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/orvel-2026-01-02.log")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/orvel-2026-01-03.log")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/orvel-2026-01-04.log")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/notes.txt")));
    QCOMPARE(QFileInfo(log.currentPath()).fileName(),
             QStringLiteral("orvel-%1.log").arg(QDate::currentDate().toString(Qt::ISODate)));

    // A full part moves on to the next part of the same day, and the next oldest goes.
    QVERIFY(QFile::resize(log.currentPath(), monitor::SessionLog::kPartBytes));
    monitor::SessionLog again = monitor::SessionLog::inFolder(folder);
    QCOMPARE(QFileInfo(again.currentPath()).fileName(),
             QStringLiteral("orvel-%1.1.log").arg(QDate::currentDate().toString(Qt::ISODate)));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/orvel-2026-01-02.log")));
}

void RecordTest::logLinesSurviveAKill()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("log"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable), folder);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 20000);
    QCOMPARE(child.readLine(), QByteArray("ready\n"));
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QStringList files = QDir(folder).entryList({QStringLiteral("orvel-*.log")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile file(folder + u'/' + files[0]);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 2 * kChildEntries + 1);
    QCOMPARE(lines.last(), QByteArray());
    for (int i = 0; i < 2 * kChildEntries; ++i) {
        const QStringList parts = fields(QString::fromUtf8(lines[i]));
        QCOMPARE(parts.size(), 9);
        QCOMPARE(parts[2], i % 2 == 0 ? QStringLiteral("TX") : QStringLiteral("RX"));
    }
    QCOMPARE(fields(QString::fromUtf8(lines[1]))[7], QStringLiteral("1.5/1.5"));
}

void RecordTest::panelNamesItsSenders()
{
    cleanup();
    test::StartedPanel rig;
    QVERIFY(rig.isReady());
    TrafficRecord &record = rig.panel.monitor().record();
    ui::Form1 &form = rig.panel.mainWindow();
    const auto lastSent = [&record] {
        for (std::size_t i = record.size(); i-- > 0;) {
            if (record.at(i).kind == EntryKind::Sent)
                return record.at(i);
        }
        return Entry{};
    };

    test::click(&form, "Command17");
    QCOMPARE(lastSent().source, QStringLiteral("Command17 On"));

    QWidget *volumeUp = test::child(&form, "Command48");
    QTest::mousePress(volumeUp, Qt::LeftButton);
    QCOMPARE(lastSent().source, QStringLiteral("Command48 Volume up"));
    QCOMPARE(lastSent().bytes, QByteArray("VOUD +10\r"));
    QTRY_COMPARE(lastSent().source, QStringLiteral("Timer1 volume repeat"));
    QCOMPARE(lastSent().bytes, QByteArray("VOUD +01\r"));
    QTest::mouseRelease(volumeUp, Qt::LeftButton);

    test::click(&form, "Command74");
    QVERIFY(rig.panel.commandList());
    test::click(rig.panel.commandList(), "Command1");
    QCOMPARE(lastSent().source, QStringLiteral("Form3 Command List"));
    QCOMPARE(lastSent().bytes, QByteArray("POWR   1\r"));

    // The panel's own log, in the test's state folder, holds the same lines.
    QVERIFY(record.log());
    QFile log(record.log()->currentPath());
    QVERIFY(log.fileName().startsWith(rig.temp.stateFolder() + QStringLiteral("/ORVEL/log/orvel-")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.contains("\tCOM1\tPORT\topened "));
    QVERIFY(text.contains("\tCOM1\tTX\tForm3 Command List\t50 4F 57 52 20 20 20 31 0D\t"));
}

void RecordTest::replyTimesFollowTheSimulatorsDelay()
{
    cleanup();
    test::TempStore temp;
    QProcess simulator;
    const auto stop = qScopeGuard([&simulator] {
        simulator.terminate();
        simulator.waitForFinished(3000);
    });
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    constexpr int kDelayMs = 150;
    simulator.start(QStringLiteral(ORVEL_PROJECTOR_SIM),
                    {QStringLiteral("--delay"), QString::number(kDelayMs)});
    QVERIFY(simulator.waitForStarted());
    QTRY_VERIFY(simulator.canReadLine());
    const QString device = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    temp.set(QStringLiteral("Ports/COM1"), device);
    temp.set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    {
        app::Panel panel;
        panel.start();
        QVERIFY(panel.serialLink().isOpen());
        TrafficRecord &record = panel.monitor().record();
        for (int round = 0; round < 3; ++round) {
            const quint64 before = record.lastSerial();
            test::click(&panel.mainWindow(), "Command44"); // Power Status
            QTRY_VERIFY_WITH_TIMEOUT(record.at(record.size() - 1).completes && record.lastSerial() > before,
                                     5000);
            const Entry &reply = record.at(record.size() - 1);
            QCOMPARE(reply.status, QStringLiteral(" Power ON"));
            // The delay, less the 5 % early a coarse timer of the simulator's may fire; the rest is
            // the simulator's turn and ours.
            QVERIFY2(reply.firstMs >= kDelayMs * 0.95 && reply.endMs < kDelayMs + 500,
                     qPrintable(monitor::replyText(reply)));
        }
    }
}

void RecordTest::unwritableLogFolderIsSaidOnce_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("the named folder is under a file") << QStringLiteral("folder under a file");
    QTest::newRow("the state folder is a file") << QStringLiteral("state folder a file");
    // Someone else's FIFO under the day's name would hold up the start until it was read;
    // a link there would make the panel write into another file.
    QTest::newRow("the day's file is a FIFO") << QStringLiteral("fifo");
    QTest::newRow("the day's file is a link") << QStringLiteral("link");
}

void RecordTest::unwritableLogFolderIsSaidOnce()
{
    QFETCH(QString, obstacle);
    cleanup();
    test::TempStore temp;
    test::ProjectorEnd projector;
    temp.set(QStringLiteral("Ports/COM1"), projector.devicePath());
    temp.set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    // Tests run as root, for whom every folder is writable: a file where the folder should be stops anyone.
    const QString blocker = temp.folder() + QStringLiteral("/blocker");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString dayFile = temp.folder() + QStringLiteral("/log/orvel-") +
                            QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
    if (obstacle == QLatin1String("state folder a file")) {
        qputenv("XDG_STATE_HOME", QFile::encodeName(blocker));
    } else if (obstacle == QLatin1String("folder under a file")) {
        temp.set(QStringLiteral("Log/Folder"), blocker + QStringLiteral("/log"));
    } else {
        temp.set(QStringLiteral("Log/Folder"), temp.folder() + QStringLiteral("/log"));
        QVERIFY(QDir().mkpath(temp.folder() + QStringLiteral("/log")));
        if (obstacle == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(dayFile).constData(), 0666), 0);
        else
            QVERIFY(QFile::link(blocker, dayFile));
    }
    const QString named = obstacle == QLatin1String("fifo") || obstacle == QLatin1String("link") ? dayFile : blocker;

    app::Panel panel;
    panel.start();
    QVERIFY(panel.serialLink().isOpen());
    QVERIFY(panel.logMessage());
    QVERIFY(panel.logMessage()->isVisible());
    QVERIFY(!panel.logMessage()->isModal());
    QVERIFY2(panel.logMessage()->informativeText().contains(named),
             qPrintable(panel.logMessage()->informativeText()));
    QCOMPARE(QFileInfo(blocker).size(), 0); // nothing written through a link
    QVERIFY(!panel.monitor().record().log());

    // The panel works on: frames go out and are recorded, and nothing more is said.
    test::click(&panel.mainWindow(), "Command17");
    QCOMPARE(projector.read(9), QByteArray("POWR   1\r"));
    const TrafficRecord &record = panel.monitor().record();
    QCOMPARE(record.at(record.size() - 1).kind, EntryKind::Sent);
    int messages = 0;
    for (QWidget *window : QApplication::topLevelWidgets())
        messages += window->objectName() == QStringLiteral("SessionLogMessage") && window->isVisible();
    QCOMPARE(messages, 1);
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        QCoreApplication application(argc, argv);
        return childMain();
    }
    QApplication application(argc, argv);
    RecordTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_record.moc"
