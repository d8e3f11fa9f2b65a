/*
 * Tests the recording of serial traffic: a TrafficRecord owned by a TrafficMonitor turns port
 * events, sent frames, reply pieces and ended waits into Entry objects. The monitor gets that
 * traffic from a SerialLink opened on a pseudo-terminal projector end. Replies are tied to their
 * frame by serial, and each finished exchange is fed into per-code ReplyStatistics. Each test gets
 * a fresh fixture from init and loses it in cleanup, and tests that need the whole panel call
 * cleanup first and build their own. Other tests drive the pieces directly: export formatting,
 * session log lines, log folder choice and size cap, the record's budgets and the DrainClock. The
 * same executable also runs as a child process, chosen in main by an environment variable, so that
 * a log left by a killed writer can be checked.
 */
#include "linkfixture.h"
#include "monitor/recordexport.h"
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
#include <QTimeZone>

#include <csignal>
#include <sys/stat.h>

using namespace orvel;
using monitor::Entry;
using monitor::EntryKind;
using monitor::Outcome;
using monitor::TrafficMonitor;
using monitor::TrafficRecord;

namespace {

// Its presence makes main run childMain instead of the tests, and its value is the folder the
// child's session log is opened in.
constexpr auto kChildVariable = "ORVEL_RECORD_CHILD_FOLDER";
// The parent expects two log lines per entry pair, 2 * kChildEntries lines, then the empty rest
// after the last newline.
constexpr int kChildEntries = 50;

// The log writer in a process of its own: records kChildEntries entries, says so, and waits to be killed.
int childMain()
{
    // A record with no monitor or link behind it, so the port name every line carries has to be
    // set by hand.
    TrafficRecord record;
    record.setPortName(QStringLiteral("COM3"));
    record.setLog(std::make_unique<monitor::SessionLog>(
        monitor::SessionLog::inFolder(qEnvironmentVariable(kChildVariable))));
    // Without a log the child exits before printing "ready", so the parent's wait for that line
    // runs out and the test fails.
    if (!record.log())
        return 3;
    for (int i = 0; i < kChildEntries; ++i) {
        record.recordSent("POWR????\r", QStringLiteral("Command44 Power Status"), true, 0);
        // 1'500'000 ns is 1.5 ms, which the parent later finds as "1.5/1.5" in the reply field of
        // the first RX line.
        record.recordReceived("   1\r", QStringLiteral(" Power ON"), 1'500'000);
    }
    // "ready" is printed only after every entry is recorded, so each log line must already be in
    // the file when the parent kills the process, with no close or exit code ever running.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    // The loop never ends on its own: only the parent's SIGKILL stops the process, so no
    // destructor gets a chance to flush the log.
    for (;;)
        ::pause();
}

// A tab-free line comes back as one field, which makes the field-count checks fail rather than
// index out of range.
QStringList fields(const QString &line)
{
    return line.split(u'\t');
}

} // namespace

// Each slot runs with a fresh LinkOnPty and TrafficMonitor from init; tests needing the whole
// panel call cleanup first and build their own.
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
    void countsAnIncompleteReplyApart_data();
    void countsAnIncompleteReplyApart();
    void keepsALargePieceWhole_data();
    void keepsALargePieceWhole();
    void marksWhatAFrameLeftOut();
    void exportLines_data();
    void exportLines();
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
    // Newest entry of the given kind, or a default Entry when none is present.
    const Entry &last(EntryKind kind) const;

    // Pseudo-terminal pair: link is the panel's side, projector the far end the tests read from
    // and write to.
    std::unique_ptr<test::LinkOnPty> m_fixture;
    std::unique_ptr<TrafficMonitor> m_monitor;
    // Points into m_monitor, so it is only valid between init and cleanup.
    TrafficRecord *m_record = nullptr;
};

// Order matters: the monitor is built on the link and the comm signal is connected before open, so
// the opening itself is recorded as the first entry, which recordsTheOpenedPort relies on.
void RecordTest::init()
{
    m_fixture = std::make_unique<test::LinkOnPty>();
    // Each QVERIFY returns from init on failure, leaving the later members unset.
    QVERIFY(m_fixture->projector.isValid());
    m_monitor = std::make_unique<TrafficMonitor>(m_fixture->link);
    m_record = &m_monitor->record();
    connect(&m_fixture->link, &port::SerialLink::comm, m_monitor.get(), &TrafficMonitor::MSComm1_OnComm);
    QVERIFY(m_fixture->link.open());
    m_monitor->applyTimerRegime(monitor::TimerMoment::StartUp);
}

// The monitor, built on the fixture's link, is destroyed before the fixture that owns that link.
void RecordTest::cleanup()
{
    m_monitor.reset();
    m_fixture.reset();
}

// Counts i down from size()-1 to 0; the post-decrement test means an empty record never enters the
// loop. With no match a static default Entry is returned, so callers' comparisons fail instead of
// crashing.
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
    // Only the Port entry that init's open produced is present.
    QCOMPARE(m_record->size(), std::size_t(1));
    const Entry &opened = m_record->at(0);
    QCOMPARE(opened.kind, EntryKind::Port);
    QCOMPARE(opened.port, QStringLiteral("COM1"));
    QCOMPARE(opened.source, QStringLiteral("opened %1 9600,N,8,1").arg(m_fixture->projector.devicePath()));

    // Closing adds a second Port entry at index 1.
    m_fixture->link.close();
    QCOMPARE(m_record->at(1).source, QStringLiteral("closed"));
    // Port 0 is refused, and the refusal is still recorded as an entry with the reason in its
    // source.
    m_fixture->link.setPortNumber(0);
    QVERIFY(!m_fixture->link.open());
    QCOMPARE(m_record->at(2).source, QStringLiteral("not opened: COM0: not a port number from 1 to 15"));
}

// Checks the DrainClock in isolation. drainsAtOnce holds for the link's terminal descriptor and
// not for a plain file. Two requests are queued, but only the terminal one may emit drained,
// carrying its tag 42 and a time between before and now.
void RecordTest::drainClockAnswersWhenTheLineIsEmpty()
{
    const int descriptor = m_fixture->link.drainDescriptor();
    QVERIFY(line::DrainClock::drainsAtOnce(descriptor));
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    QVERIFY(!line::DrainClock::drainsAtOnce(plain.handle()));

    line::DrainClock clock;
    QSignalSpy drained(&clock, &line::DrainClock::drained);
    const qint64 before = line::DrainClock::now();
    QVERIFY(m_fixture->link.write("POWR????\r"));
    QVERIFY(clock.request(descriptor, 42));
    // The request is still accepted (it returns true); only its signal never comes.
    QVERIFY(clock.request(plain.handle(), 43)); // no terminal: the wait fails and nothing is said
    QTRY_COMPARE(drained.size(), 1);
    QCOMPARE(drained[0][0].toULongLong(), quint64(42));
    QVERIFY(drained[0][1].toLongLong() >= before && drained[0][1].toLongLong() <= line::DrainClock::now());
    // A negative descriptor is refused at once, without queuing anything.
    QVERIFY(!clock.request(-1, 44));
    // The 50 ms wait shows that neither the plain-file request nor the refused one emits drained
    // late.
    QTest::qWait(50);
    QCOMPARE(drained.size(), 1);
}

// One exchange in full: the frame reaches the far end, is recorded with its source, hex and
// tokens, and stays Waiting until a reply with its CR arrives. The reply is tied to the frame by
// serial and flips it to Complete.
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
    // A reply arriving in one piece has its first and end times equal; the message shows the reply
    // text when it fails.
    QVERIFY2(reply.firstMs >= 0 && reply.firstMs == reply.endMs, qPrintable(monitor::replyText(reply)));
    QCOMPARE(last(EntryKind::Sent).outcome, Outcome::Complete);

    m_monitor->Timer2_Timer(); // the wait ends: the exchange is counted
    const std::vector<monitor::CodeFigures> figures = m_record->statistics().figures();
    QCOMPARE(figures.size(), std::size_t(1));
    QCOMPARE(figures[0].code, QStringLiteral("POWR"));
    QCOMPARE(figures[0].count, 1);
    QCOMPARE(figures[0].complete, 1);
    QCOMPARE(figures[0].incomplete, 0);
    QCOMPARE(figures[0].noReply, 0);
    // With a single time the median is that time itself.
    QCOMPARE(*figures[0].medianMs, reply.endMs);
}

// A reply split in two: the first piece, lacking its CR, carries no status or reply text and
// leaves the frame Waiting. The 20 ms pause between pieces must show as at least 15 ms between
// first and end, allowing for timer slack.
void RecordTest::recordsAReplyInTwoPieces()
{
    m_monitor->sendCommand("POWR????");
    m_fixture->projector.write("   ");
    QTRY_COMPARE(last(EntryKind::Received).bytes, QByteArray("   "));
    QVERIFY(!last(EntryKind::Received).completes);
    QCOMPARE(monitor::replyText(last(EntryKind::Received)), QString());
    QCOMPARE(last(EntryKind::Received).status, QString());     // the head alone is no status
    QCOMPARE(last(EntryKind::Sent).outcome, Outcome::Waiting); // a reply without its CR is not one yet
    QTest::qWait(20);
    m_fixture->projector.write("1\r");
    QTRY_COMPARE(last(EntryKind::Received).bytes, QByteArray("1\r"));
    const Entry &end = last(EntryKind::Received);
    QVERIFY(end.completes);
    QCOMPARE(end.status, QStringLiteral(" Power ON"));
    // The tokens text shows this piece's bytes only, not the whole reply.
    QCOMPARE(monitor::tokensText(end), QStringLiteral(" 1  [CR] "));
    QVERIFY2(end.endMs - end.firstMs >= 15, qPrintable(monitor::replyText(end)));
}

// When the wait ends with nothing received, a NoReply entry with the marker status closes the
// exchange, tied to the frame's serial. The figures count it as a no-reply and keep no median,
// since no time was measured.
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
    // With no marker added, the first TABN send is second to last, just before the send that
    // closed it.
    QCOMPARE(m_record->at(m_record->size() - 2).outcome, Outcome::NoReply);
    // The second row is TABN, counted once the second send ended the first exchange.
    QCOMPARE(m_record->statistics().figures().at(1).code, QStringLiteral("TABN"));
}

// Bytes arriving after the wait ended belong to no exchange: exchange 0, no completion, no reply
// time. The frame stays NoReply, yet the status is still worked out.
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

// One row per outcome: a CR-ended value and a lone 0x06 byte both complete; a value without CR or
// a stray byte is incomplete; an empty reply means nothing is written, giving NoReply.
void RecordTest::countsAnIncompleteReplyApart_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("complete") << QByteArray("   1\r") << Outcome::Complete;
    QTest::newRow("acknowledged") << QByteArray("\x06") << Outcome::Complete;
    QTest::newRow("value without CR") << QByteArray("   1") << Outcome::Incomplete;
    QTest::newRow("a stray byte") << QByteArray("\x7F") << Outcome::Incomplete;
    QTest::newRow("nothing") << QByteArray() << Outcome::NoReply;
}

// Whatever the outcome, ending the wait fills exactly one of the three counts, and only a complete
// reply gives a median. entriesChanged must report the frame's row as an index from the front:
// with the front entry at serial 1 and the frame at serial 2, index 1.
void RecordTest::countsAnIncompleteReplyApart()
{
    QFETCH(QByteArray, reply);
    QFETCH(Outcome, outcome);
    QSignalSpy changed(m_record, &TrafficRecord::entriesChanged);
    m_monitor->sendCommand("POWR????");
    const quint64 sent = last(EntryKind::Sent).serial;
    // The wait for the echo only makes sense when bytes were written; the "nothing" row goes
    // straight to the end of the wait.
    if (!reply.isEmpty()) {
        m_fixture->projector.write(reply);
        QTRY_COMPARE(last(EntryKind::Received).bytes, reply);
    }
    m_monitor->Timer2_Timer();
    QCOMPARE(m_record->bySerial(sent)->outcome, outcome);
    const monitor::CodeFigures figures = m_record->statistics().figures().at(0);
    QCOMPARE(figures.count, 1);
    QCOMPARE(figures.complete, int(outcome == Outcome::Complete));
    QCOMPARE(figures.incomplete, int(outcome == Outcome::Incomplete));
    QCOMPARE(figures.noReply, int(outcome == Outcome::NoReply));
    QCOMPARE(figures.medianMs.has_value(), outcome == Outcome::Complete);
    // Whatever became of it, the frame's row was told; an incomplete reply's pieces with it.
    QVERIFY(!changed.isEmpty());
    const std::size_t front = std::size_t(m_record->at(0).serial);
    QCOMPARE(changed.last()[0].value<std::size_t>(), std::size_t(sent) - front);
    // For an incomplete reply the signal's second argument reaches the last entry, so the range
    // covers the reply pieces after the frame.
    if (outcome == Outcome::Incomplete)
        QCOMPARE(changed.last()[1].value<std::size_t>(), m_record->size() - 1);
}

// Rows in terms of kEntryBytesLimit: limit bytes with the CR last fit one entry; limit+1 bytes
// with the CR at index limit give two, the CR in the second; 3*limit+5 bytes give three full parts
// and a 5-byte fourth; 2*limit bytes with no CR give two parts and an incomplete reply.
void RecordTest::keepsALargePieceWhole_data()
{
    constexpr qsizetype limit = TrafficRecord::kEntryBytesLimit;
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qsizetype>("crAt"); // -1: none
    QTest::addColumn<int>("entries");
    QTest::newRow("exactly one entry") << limit << limit - 1 << 1;
    QTest::newRow("one byte over") << limit + 1 << limit << 2;
    QTest::newRow("CR in the first part") << 3 * limit + 5 << qsizetype(10) << 4;
    QTest::newRow("CR in a middle part") << 3 * limit + 5 << limit + 7 << 4;
    QTest::newRow("no CR") << 2 * limit << qsizetype(-1) << 2;
}

// One received piece larger than the limit is split into parts of at most kEntryBytesLimit bytes,
// none cut short, each tied to the frame. Joined in order the parts must rebuild the piece, in the
// record and in the log alike.
void RecordTest::keepsALargePieceWhole()
{
    QFETCH(qsizetype, size);
    QFETCH(qsizetype, crAt);
    QFETCH(int, entries);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.log"));
    TrafficRecord record;
    record.setLog(std::make_unique<monitor::SessionLog>(monitor::SessionLog::toFile(path)));
    QVERIFY(record.log());
    QByteArray piece(size, 'Q');
    if (crAt >= 0)
        piece[crAt] = '\r';
    const quint64 sent = record.recordSent("POWR????\r", QStringLiteral("Command44 Power Status"), true, 0);
    record.recordReceived(piece, QStringLiteral(" Error"), 5'000'000);
    // Ends the wait so the frame's outcome is settled before it is checked.
    record.waitEnded(false);

    QCOMPARE(record.size(), std::size_t(1 + entries));
    QByteArray kept;
    for (std::size_t i = 1; i < record.size(); ++i) {
        const Entry &part = record.at(i);
        QCOMPARE(part.kind, EntryKind::Received);
        QVERIFY(part.bytes.size() <= TrafficRecord::kEntryBytesLimit);
        QCOMPARE(part.omittedBytes, 0);
        QCOMPARE(part.exchange, sent);
        QCOMPARE(part.code, QStringLiteral("POWR"));
        // The status text goes with the last part, the reply's end with the part that holds the CR.
        QCOMPARE(part.status, i + 1 == record.size() ? QStringLiteral(" Error") : QString());
        // The CR belongs to the part whose byte range [kept.size(), kept.size() + part size)
        // contains it; in "one byte over" the first part covers 0 to limit-1, so only the second
        // part completes.
        const bool holdsCr = crAt >= kept.size() && crAt < kept.size() + part.bytes.size();
        QCOMPARE(part.completes, holdsCr);
        kept += part.bytes;
    }
    QCOMPARE(kept, piece);
    QCOMPARE(record.bySerial(sent)->outcome, crAt >= 0 ? Outcome::Complete : Outcome::Incomplete);

    // Every byte reaches the log, one line per part.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + entries);
    // The first line is the TX line; every later line is one part, and field 4 holds its hex,
    // which fromHex turns back into bytes.
    QByteArray logged;
    for (const QString &line : lines.mid(1))
        logged += QByteArray::fromHex(fields(line).at(4).toLatin1());
    QCOMPARE(logged, piece);
}

// A sent frame, unlike a received piece, is cut to the limit: limit+904 bytes keep the first limit
// bytes and count 904 as omitted, and that note becomes the entry's status text. A frame within
// the limit has no note.
void RecordTest::marksWhatAFrameLeftOut()
{
    TrafficRecord record;
    const QByteArray frame(TrafficRecord::kEntryBytesLimit + 904, 'A');
    record.recordSent(frame, QStringLiteral("Form3 Command List"), false, 0);
    const Entry &sent = record.at(0);
    QCOMPARE(sent.bytes, frame.first(TrafficRecord::kEntryBytesLimit));
    QCOMPARE(sent.omittedBytes, 904);
    QCOMPARE(monitor::omittedText(sent), QStringLiteral("904 more bytes not kept"));
    QCOMPARE(monitor::statusText(sent), monitor::omittedText(sent));
    record.recordSent("POWR????\r", QStringLiteral("Command44 Power Status"), true, 0);
    QCOMPARE(monitor::omittedText(record.at(1)), QString());
}

// In the CSV rows a field starting with =, @, + or - gets a leading apostrophe; fields holding
// commas or quotes, or starting with a space, are quoted, with inner quotes doubled. Tab, CR,
// newline and U+2028 become spaces in both formats, and the text format keeps leading signs as
// they are.
void RecordTest::exportLines_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("csvSource");
    QTest::addColumn<QString>("csvStatus");
    QTest::addColumn<QString>("textSource");
    QTest::addColumn<QString>("textStatus");
    QTest::newRow("plain") << "Command44 Power Status"
                           << " Power ON"
                           << "Command44 Power Status"
                           << "\" Power ON\""
                           << "Command44 Power Status"
                           << " Power ON";
    QTest::newRow("formula") << "=HYPERLINK(\"http://x\")"
                             << "@SUM(A1)"
                             << "\"'=HYPERLINK(\"\"http://x\"\")\""
                             << "'@SUM(A1)"
                             << "=HYPERLINK(\"http://x\")"
                             << "@SUM(A1)";
    QTest::newRow("signs") << "+80"
                           << "-1+2"
                           << "'+80"
                           << "'-1+2"
                           << "+80"
                           << "-1+2";
    // CR and tab become spaces before the sign check, so " =1+1" starts with a space and gets no
    // apostrophe.
    QTest::newRow("tab and CR first") << "\t=1+1"
                                      << "\r=1+1"
                                      << "\" =1+1\""
                                      << "\" =1+1\""
                                      << " =1+1"
                                      << " =1+1";
    QTest::newRow("separators inside")
        << "COM3,\"a\"\tb" << QString::fromUtf16(u"one\ntwo\u2028three") << "\"COM3,\"\"a\"\" b\""
        << "one two three"
        << "COM3,\"a\" b"
        << "one two three";
}

// One Received entry is formatted in both export formats. The expected lines are split at their
// separators, so quoted fields holding commas are compared piece by piece on both sides.
void RecordTest::exportLines()
{
    QFETCH(QString, source);
    QFETCH(QString, status);
    QFETCH(QString, csvSource);
    QFETCH(QString, csvStatus);
    QFETCH(QString, textSource);
    QFETCH(QString, textStatus);
    using monitor::ExportFormat;
    Entry previous;
    // previous sits at 1 s on the steady clock and entry 4.095 s later, giving "4095.0" ms since
    // previous.
    previous.steadyNs = 1'000'000'000;
    Entry entry;
    entry.wallMs =
        QDateTime(QDate(2026, 12, 12), QTime(16, 30, 1, 234), QTimeZone::utc()).toMSecsSinceEpoch();
    // A 3600 s offset turns 16:30:01.234 UTC into the local time 17:30:01.234+01:00.
    entry.utcOffsetS = 3600;
    entry.steadyNs = previous.steadyNs + 4'095'000'000;
    entry.kind = EntryKind::Received;
    entry.source = source;
    entry.code = QStringLiteral("POWR");
    entry.bytes = "   1\r";
    entry.status = status;
    entry.completes = true;
    // Reply first and end times are printed to one decimal, the negative first time included:
    // "-0.3" and "15.6".
    entry.firstMs = -0.3;
    entry.endMs = 15.6;

    QCOMPARE(monitor::exportHeader(ExportFormat::Csv),
             QStringLiteral("time,since_previous_ms,source,direction,code,tokens,hex,reply_first_ms,"
                            "reply_end_ms,status"));
    QCOMPARE(monitor::exportLine(ExportFormat::Csv, entry, &previous).split(u','),
             QString(QStringLiteral("2026-12-12T17:30:01.234+01:00,4095.0,") + csvSource +
                     QStringLiteral(",RX,POWR,\" _ _ _ 1  [CR] \",20 20 20 31 0D,-0.3,15.6,") + csvStatus)
                 .split(u','));
    QCOMPARE(monitor::exportLineEnd(ExportFormat::Csv), QStringLiteral("\r\n"));

    QCOMPARE(monitor::exportHeader(ExportFormat::Text),
             QStringLiteral(
                 "Time\tSince previous\tSource\tDirection\tCode\tTokens\tHex\tReply first/end\tStatus"));
    const QStringList text = monitor::exportLine(ExportFormat::Text, entry, &previous).split(u'\t');
    QCOMPARE(text, (QStringList{"2026-12-12T17:30:01.234+01:00", "+4095.0 ms", textSource, "RX", "POWR",
                                " _ _ _ 1  [CR] ", "20 20 20 31 0D", "-0.3/15.6 ms", textStatus}));
    QCOMPARE(monitor::exportLineEnd(ExportFormat::Text), QStringLiteral("\n"));
    // The first entry of the record has no time since the one before.
    QCOMPARE(monitor::exportLine(ExportFormat::Csv, entry, nullptr).section(u',', 1, 1), QString());
}

// A send on a closed port is still recorded as Sent, with the reason added to its source.
void RecordTest::sendsToAClosedPortAreMarked()
{
    m_fixture->link.close();
    m_monitor->sendCommand("POWR????", QStringLiteral("Command44 Power Status"));
    QCOMPARE(last(EntryKind::Sent).source, QStringLiteral("Command44 Power Status (not sent: port closed)"));
}

// The entry-budget row adds 1-byte entries, ten past kEntryBudget; the byte-budget row adds
// limit-sized entries, ten past what kByteBudget holds.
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

// Crossing the budget drops the oldest tenth in one go. entries - most - 1 entries came after the
// one that crossed it, so removing them from the final size gives the count right after the drop.
// That count must be most - most/10, give or take one for rounding, and serials run on unbroken
// from droppedCount()+1 to entries.
void RecordTest::keepsWithinItsBudget()
{
    QFETCH(qsizetype, pieceBytes);
    QFETCH(int, entries);
    QFETCH(std::size_t, most);
    TrafficRecord record;
    QSignalSpy dropped(&record, &TrafficRecord::droppedFromFront);
    const QByteArray piece(pieceBytes, 'x');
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
    QCOMPARE(record.at(0).bytes, piece);
}

// The hundred times are fed in descending order, so the figures must not depend on input order.
// Every p95 here matches the value at rank ceil(0.95 × n) of the sorted times: 95 of 1..100, 3 of
// three, and 10 of twenty when only one is slow. The median of an even count is the mean of the
// middle pair, 50.5.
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

// A NoReply and an Incomplete outcome with no time add to count and their own tallies but never to
// the times behind median, p95, minimum and maximum.
void RecordTest::statistics()
{
    QFETCH(QList<double>, times);
    QFETCH(double, median);
    QFETCH(double, p95);
    monitor::ReplyStatistics statistics;
    for (const double ms : times)
        statistics.add(QStringLiteral("POWR"), Outcome::Complete, ms);
    statistics.add(QStringLiteral("POWR"), Outcome::NoReply, std::nullopt);
    statistics.add(QStringLiteral("POWR"), Outcome::Incomplete, std::nullopt);
    const monitor::CodeFigures row = statistics.figures().at(0);
    QCOMPARE(row.count, times.size() + 2);
    QCOMPARE(row.complete, times.size());
    QCOMPARE(row.incomplete, 1);
    QCOMPARE(row.noReply, 1);
    QCOMPARE(*row.medianMs, median);
    QCOMPARE(*row.p95Ms, p95);
    QCOMPARE(*row.minimumMs, *std::min_element(times.begin(), times.end()));
    QCOMPARE(*row.maximumMs, *std::max_element(times.begin(), times.end()));
}

// kCodeLimit+50 distinct codes give kCodeLimit+1 rows, so the 50 codes past the limit share one
// row. Adding code 3 again lands in its existing row, and no add is lost: the counts sum to
// kCodeLimit+51.
void RecordTest::statisticsGroupBeyondTheCodeLimit()
{
    monitor::ReplyStatistics statistics;
    for (std::size_t i = 0; i < monitor::ReplyStatistics::kCodeLimit + 50; ++i)
        statistics.add(QString::number(i), Outcome::Complete, 1.0);
    QCOMPARE(statistics.codeCount(), monitor::ReplyStatistics::kCodeLimit + 1);
    statistics.add(QString::number(3), Outcome::Complete, 1.0); // a known code keeps its own row
    qint64 total = 0;
    for (const monitor::CodeFigures &row : statistics.figures())
        total += row.count;
    QCOMPARE(total, qint64(monitor::ReplyStatistics::kCodeLimit + 51));
}

// Lines, in order: TX POWR, RX, TX TABN, then NOREPLY when the wait ends. Each has nine
// tab-separated fields: local time with offset, port, direction, source, hex, tokens, status,
// reply first/end and the exchange's code.
void RecordTest::logLinesKeepTheirEightFieldsThenTheCode()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.log"));
    m_record->setLog(std::make_unique<monitor::SessionLog>(monitor::SessionLog::toFile(path)));
    QVERIFY(m_record->log());
    // The tab in the source must not split the line: the log shows it as a space.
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
    // A NOREPLY line has no source or hex bytes of its own; the marker stands in both the hex and
    // tokens fields.
    QCOMPARE(fields(lines[3]).mid(2), (QStringList{"NOREPLY", "", "", " X X X X ", " X X X X ", "", "TABN"}));
}

// An absolute XDG_STATE_HOME gives <state>/ORVEL/log; a relative or empty one falls back to
// ~/.local/state. "Off" disables the log but the folder is still worked out, while "1" and "yes"
// enable it. A chosen folder loses its trailing slash and has a leading ~ expanded.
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

// The environment is restored before any comparison, so a failing row cannot leave a changed
// XDG_STATE_HOME behind for later tests.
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

// Runs this executable as the child with a fresh log folder and kills it with SIGKILL once it
// reports ready. The single log file must then hold every line, complete and in order, with no
// flush or close ever run in the child.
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
    // The child's start and the first log setup may be slow, hence the long timeout.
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

// Uses the real panel, so the fixture from init is dropped first. Each sender names itself in the
// Sent entry's source: a button, the volume repeat timer while the button is held, and the command
// list form. The panel's own log file, under the test's state folder, must hold the same lines.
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
    // Held down, the volume button first sends +10, then the repeat timer takes over with +01
    // steps.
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

// Runs the projector simulator with a 150 ms reply delay and points COM1 at the device path it
// prints first. The scope guard stops the simulator on every exit, including failed checks. In
// each of three rounds a new complete reply must show a first time of at least 142.5 ms and an end
// time under 650 ms.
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
            // Both conditions are needed: the last entry might be an earlier round's complete
            // reply, so the serial must also have moved past before.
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

// Each row blocks the log in another way; the panel must start all the same and say so exactly
// once.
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
    // Built the same way as today's log file name, so the FIFO or link sits exactly where the log
    // would be opened.
    const QString dayFile = temp.folder() + QStringLiteral("/log/orvel-") +
                            QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                            QStringLiteral(".log");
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
    // The message must name the day file when that file is the obstacle, and the blocker
    // otherwise.
    const QString named =
        obstacle == QLatin1String("fifo") || obstacle == QLatin1String("link") ? dayFile : blocker;

    // The message is visible but not modal, so start() returns and the panel runs without a
    // session log.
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
    // Only one visible top-level window with the message's object name may exist after a further
    // send, so recording without a log raises no new message.
    int messages = 0;
    for (QWidget *window : QApplication::topLevelWidgets())
        messages += window->objectName() == QStringLiteral("SessionLogMessage") && window->isVisible();
    QCOMPARE(messages, 1);
}

// The child check comes before any application object is made: the child builds only a
// QCoreApplication and never reaches the test runner.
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
