/*
 * Exercises SessionLog against real files in temporary folders. It covers pruning while another
 * log still holds a file, a file deleted under the log, rolling on to a numbered part, three
 * processes appending to one day's file at once, and writes the disk cuts short or refuses.
 * Entries come from sent() and received(), todaysFile() builds the expected day file names, and
 * contents() reads a file back to compare whole lines and fields. The binary also serves as the
 * child of the multi-process test: main() runs childMain() instead of the tests whenever
 * kChildVariable is set.
 */
#include "monitor/sessionlog.h"
#include "monitor/trafficrecord.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace orvel;
using monitor::Entry;
using monitor::EntryKind;
using monitor::SessionLog;

namespace {

// A panel of its own: "FOLDER" and a letter; it logs kChildLines long pieces of that letter.
constexpr auto kChildVariable = "ORVEL_SESSIONLOG_CHILD";
// Names the environment variable whose first character becomes the byte each child repeats in
// every piece it logs.
constexpr auto kLetterVariable = "ORVEL_SESSIONLOG_LETTER";
// Each child writes this many entries, and the parent expects exactly this count per letter across
// all files.
constexpr int kChildLines = 200;
// Each byte becomes two hex digits and a space, so a piece gives a hex field of 4000 * 3 - 1 =
// 11999 characters, and a split or mixed write breaks it visibly.
constexpr int kChildPieceBytes = 4000;

qint32 localOffsetS()
{
    return QDateTime::currentDateTime().offsetFromUtc();
}

// A sent Power Status entry on COM1, stamped now unless a wall time is given. The code is taken
// from the frame by monitor::commandCode, so other frames get their own code.
Entry sent(qint64 wallMs = QDateTime::currentMSecsSinceEpoch(), const QByteArray &frame = "POWR????\r")
{
    Entry entry;
    entry.kind = EntryKind::Sent;
    entry.wallMs = wallMs;
    entry.utcOffsetS = localOffsetS();
    entry.port = QStringLiteral("COM1");
    entry.source = QStringLiteral("Command44 Power Status");
    entry.bytes = frame;
    entry.code = monitor::commandCode(frame);
    return entry;
}

// Built on sent() so port, stamp and offset match. Only kind, source and code differ, and the code
// is POWR whatever the bytes are.
Entry received(const QByteArray &bytes)
{
    Entry entry = sent(QDateTime::currentMSecsSinceEpoch(), bytes);
    entry.kind = EntryKind::Received;
    entry.source.clear();
    entry.code = QStringLiteral("POWR");
    return entry;
}

// Part 0 is the plain day file, and later parts carry their number before the extension: part 1 on
// day D is orvel-D.1.log.
QString todaysFile(const QString &folder, int part = 0)
{
    const QString day = QDate::currentDate().toString(Qt::ISODate);
    return folder + (part == 0 ? QStringLiteral("/orvel-%1.log").arg(day)
                               : QStringLiteral("/orvel-%1.%2.log").arg(day).arg(part));
}

// Empty when the file is missing or unreadable, so a deleted file compares equal to an empty
// array.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A log file of `bytes` (holes, so it costs no disk), dated `daysAgo` back.
void makeOldFile(const QString &path, qint64 bytes, int daysAgo)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Growing an empty file by resize leaves holes, so files larger than kPartBytes take no real
    // disk space.
    QVERIFY(file.resize(bytes));
    QVERIFY(
        file.setFileTime(QDateTime::currentDateTime().addDays(-daysAgo), QFileDevice::FileModificationTime));
}

int childMain()
{
    // The folder comes from the parent through the environment, so all children log into the same
    // day's file.
    SessionLog log = SessionLog::inFolder(qEnvironmentVariable(kChildVariable));
    const QByteArray piece(kChildPieceBytes, qEnvironmentVariable(kLetterVariable).at(0).toLatin1());
    for (int i = 0; i < kChildLines; ++i) {
        // The first failed write ends the child with exit code 1, which the parent's exit code
        // check reports.
        if (!log.write(received(piece)))
            return 1;
    }
    return 0;
}

} // namespace

class SessionLogTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pruningSparesAFileAnotherPanelHolds();
    void aFileRemovedUnderTheLogIsMadeAgain();
    void aPartIsAsLargeAsItsFileWhoeverWroteIt();
    void twoPanelsOnOneDayWriteWholeLines();
    void aLineTheDiskCutsShortIsTakenBack_data();
    void aLineTheDiskCutsShortIsTakenBack();
    void aFullDeviceStopsTheLogAndSaysWhy();
    void aHalfLineIsEndedBeforeTheNext_data();
    void aHalfLineIsEndedBeforeTheNext();
};

void SessionLogTest::pruningSparesAFileAnotherPanelHolds()
{
    // The first panel still writes the day before's file; the second starts today in a folder
    // that needs room, and the first panel's file is the oldest there.
    QTemporaryDir dir;
    const QString folder = dir.path();
    SessionLog first = SessionLog::inFolder(folder);
    QVERIFY(first.isOpen());
    const qint64 yesterday = QDateTime::currentDateTime().addDays(-1).toMSecsSinceEpoch();
    // A wall time from yesterday makes the log write into yesterday's file, not today's, as the
    // next check confirms.
    QVERIFY(first.write(sent(yesterday)));
    const QString held = first.currentPath();
    QVERIFY(held != todaysFile(folder));
    // Opening the log made today's file. Removing it leaves only the held file and the old files
    // as candidates for pruning.
    QVERIFY(QFile::remove(todaysFile(folder)));
    for (int i = 0; i < 3; ++i)
        makeOldFile(QStringLiteral("%1/orvel-2026-01-0%2.log").arg(folder).arg(i + 1),
                    SessionLog::kPartBytes + 1, 5 - i);
    QFile heldFile(held);
    QVERIFY(heldFile.open(QIODevice::ReadWrite));
    // Dated thirty days back, the held file is the oldest in the folder and would go first if
    // being held did not spare it.
    QVERIFY(
        heldFile.setFileTime(QDateTime::currentDateTime().addDays(-30), QFileDevice::FileModificationTime));
    heldFile.close();

    SessionLog second = SessionLog::inFolder(folder);
    QVERIFY(second.isOpen());
    QVERIFY(QFile::exists(held));
    // Room was made from the other files instead, the oldest first.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/orvel-2026-01-01.log")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/orvel-2026-01-03.log")));

    // The first panel's lines still reach the file on disk.
    QVERIFY(first.write(sent(yesterday, "TABN   1\r")));
    QVERIFY(contents(held).contains("\tTABN"));
    // Two lines: the one written for yesterday and the TABN line written after the pruning.
    QCOMPARE(contents(held).count('\n'), 2);

    // Once the first panel has let go of it, its file may go as any other.
    first = SessionLog::inFolder(folder);
    QVERIFY(first.isOpen());
    QVERIFY(heldFile.open(QIODevice::ReadWrite));
    QVERIFY(
        heldFile.setFileTime(QDateTime::currentDateTime().addDays(-30), QFileDevice::FileModificationTime));
    heldFile.close();
    // Two parts' worth of new data makes room scarce again, so the third open prunes, and the old
    // file is no longer held.
    makeOldFile(folder + QStringLiteral("/orvel-2026-01-04.log"), SessionLog::kPartBytes * 2, 1);
    SessionLog third = SessionLog::inFolder(folder);
    QVERIFY(!QFile::exists(held));
}

void SessionLogTest::aFileRemovedUnderTheLogIsMadeAgain()
{
    QTemporaryDir dir;
    SessionLog log = SessionLog::inFolder(dir.path());
    QVERIFY(log.write(sent()));
    // The log is not told of the removal. Its next write must create a new file rather than write
    // into the deleted one.
    QVERIFY(QFile::remove(log.currentPath()));
    QVERIFY(log.write(sent(QDateTime::currentMSecsSinceEpoch(), "TABN   1\r")));
    const QByteArray after = contents(todaysFile(dir.path()));
    // Only the new line is in the recreated file, since the earlier line went with the deleted
    // file.
    QCOMPARE(after.count('\n'), 1);
    QVERIFY(after.contains("\tTABN"));
}

void SessionLogTest::aPartIsAsLargeAsItsFileWhoeverWroteIt()
{
    // Another panel filled today's first part; this one has written one line into it.
    QTemporaryDir dir;
    SessionLog log = SessionLog::inFolder(dir.path());
    QVERIFY(log.write(sent()));
    QFile file(log.currentPath());
    // Appending behind the log's back, as another panel would.
    QVERIFY(file.open(QIODevice::Append));
    const QByteArray line = contents(log.currentPath());
    // Appends 4096 copies of the log's own first line per write until the file reaches kPartBytes,
    // though this log wrote only one line.
    while (file.size() < SessionLog::kPartBytes)
        file.write(line.repeated(4096));
    file.close();
    const qint64 full = QFileInfo(todaysFile(dir.path())).size();

    // Fullness is judged by the file's size on disk, not by what this log wrote, so the line goes
    // to part 1.
    QVERIFY(log.write(sent()));
    QCOMPARE(log.currentPath(), todaysFile(dir.path(), 1));
    const QByteArray moved = contents(todaysFile(dir.path(), 1));
    QCOMPARE(moved.count('\n'), 1);
    // Field 4 holds the frame as hex, and both entries come from sent() with its default frame.
    QCOMPARE(moved.split('\t')[4], line.split('\t')[4]);
    // The full part is unchanged: nothing of the new line landed in it.
    QCOMPARE(QFileInfo(todaysFile(dir.path())).size(), full);
}

void SessionLogTest::twoPanelsOnOneDayWriteWholeLines()
{
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> panels;
    // All three children start before any is waited on, so their writes overlap.
    for (const char *letter : {"A", "B", "C"}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildVariable), dir.path());
        environment.insert(QString::fromLatin1(kLetterVariable), QString::fromLatin1(letter));
        auto &panel = panels.emplace_back(std::make_unique<QProcess>());
        panel->setProcessEnvironment(environment);
        panel->setProcessChannelMode(QProcess::ForwardedChannels);
        // The child is this same test binary, and the environment makes its main() run
        // childMain().
        panel->start(QCoreApplication::applicationFilePath(), {});
    }
    for (const auto &panel : panels) {
        QVERIFY(panel->waitForFinished(60'000));
        QCOMPARE(panel->exitCode(), 0);
    }

    QMap<QString, int> linesOf;
    // Numbered parts are read too, in case the day's file filled and the logs rolled on.
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("orvel-*.log")}, QDir::Files);
    for (const QString &name : files) {
        const QByteArray all = contents(dir.filePath(name));
        QVERIFY(all.endsWith('\n'));
        const QList<QByteArray> lines = all.chopped(1).split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.split('\t');
            // Fewer than eight tab-separated fields means a line was cut or merged, and the
            // message shows its start.
            QVERIFY2(fields.size() >= 8, line.left(200).constData());
            const QByteArray hex = fields[4];
            QCOMPARE(hex.size(), kChildPieceBytes * 3 - 1);
            const QByteArray pair = hex.left(2);
            // With letter A the field must be "41 41 ... 41", so a byte from another child's line
            // inside it fails the comparison.
            QCOMPARE(hex, (pair + ' ').repeated(kChildPieceBytes).chopped(1));
            ++linesOf[QString::fromLatin1(pair)];
        }
    }
    // Letters A, B and C give the hex pairs 41, 42 and 43, and each child's lines must all be
    // there, none lost or doubled.
    QCOMPARE(linesOf.value(QStringLiteral("41")), kChildLines);
    QCOMPARE(linesOf.value(QStringLiteral("42")), kChildLines);
    QCOMPARE(linesOf.value(QStringLiteral("43")), kChildLines);
}

void SessionLogTest::aLineTheDiskCutsShortIsTakenBack_data()
{
    QTest::addColumn<bool>("inFolder");
    QTest::newRow("a day's file") << true;
    QTest::newRow("a file of its own") << false;
}

void SessionLogTest::aLineTheDiskCutsShortIsTakenBack()
{
    // A file size limit cuts a write short as a full disk does: the first write puts in what
    // fits, the next one fails.
    QFETCH(bool, inFolder);
    QTemporaryDir dir;
    SessionLog log =
        inFolder ? SessionLog::inFolder(dir.path()) : SessionLog::toFile(dir.filePath("own.log"));
    QVERIFY(log.write(sent()));
    const QString path = log.currentPath();
    const QByteArray before = contents(path);

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of the signal ending
    // the test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // Leaves room for only 20 more bytes, less than a line with its timestamp, so the write is
    // partial.
    tight.rlim_cur = rlim_t(before.size() + 20);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool written = log.write(sent(QDateTime::currentMSecsSinceEpoch(), "TABN   1\r"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!written);
    QVERIFY(!log.isOpen());
    QVERIFY2(log.failure().contains(path) &&
                 log.failure().contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
             qPrintable(log.failure()));
    // The bytes that did fit were taken back out, leaving the file as it was.
    QCOMPARE(contents(path), before);

    // With room again, the next panel goes on with whole lines.
    SessionLog next = inFolder ? SessionLog::inFolder(dir.path()) : SessionLog::toFile(path);
    QVERIFY(next.write(sent(QDateTime::currentMSecsSinceEpoch(), "TABN   1\r")));
    const QByteArray after = contents(path);
    QVERIFY(after.startsWith(before));
    // Two lines with no fragment between them.
    QCOMPARE(after.count('\n'), 2);
    // Field 4 holds the TABN frame as space-separated hex, its CR included.
    QCOMPARE(after.split('\n')[1].split('\t')[4], QByteArray("54 41 42 4E 20 20 20 31 0D"));
}

void SessionLogTest::aFullDeviceStopsTheLogAndSaysWhy()
{
    // Opening /dev/full succeeds, but every write to it fails with ENOSPC.
    SessionLog log = SessionLog::toFile(QStringLiteral("/dev/full"));
    QVERIFY(log.isOpen());
    QVERIFY(!log.write(sent()));
    QVERIFY(!log.isOpen());
    QVERIFY2(log.failure().contains(QStringLiteral("/dev/full")) &&
                 log.failure().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
             qPrintable(log.failure()));
    // Once closed by a failure, the log refuses further writes rather than reopening.
    QVERIFY(!log.write(sent()));
}

void SessionLogTest::aHalfLineIsEndedBeforeTheNext_data()
{
    QTest::addColumn<bool>("inFolder");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("between"); // what goes between the old bytes and the new line

    const QByteArray whole =
        "2026-12-12T16:30:01.234+01:00\tCOM1\tTX\tCommand44 Power Status\t50\t P \t\t\tPOWR\n";
    const QByteArray half = "2026-12-12T16:30:01.234+01:00\tCOM1\tTX\tComma";
    for (const bool inFolder : {true, false}) {
        const char *where = inFolder ? "day's file" : "own file";
        // A fragment without a newline makes the log add one newline first, so its own line starts
        // at the start of a line.
        QTest::addRow("%s: a half line", where) << inFolder << half << QByteArray("\n");
        QTest::addRow("%s: whole lines, then half", where) << inFolder << whole + half << QByteArray("\n");
        // A file already ending in a newline, or empty, gets nothing inserted.
        QTest::addRow("%s: whole lines", where) << inFolder << whole << QByteArray();
        QTest::addRow("%s: empty", where) << inFolder << QByteArray() << QByteArray();
    }
}

void SessionLogTest::aHalfLineIsEndedBeforeTheNext()
{
    QFETCH(bool, inFolder);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, between);
    QTemporaryDir dir;
    // Inside a folder the preset file must carry today's name for the log to pick it up.
    const QString path = inFolder ? todaysFile(dir.path()) : dir.filePath(QStringLiteral("own.log"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    SessionLog log = inFolder ? SessionLog::inFolder(dir.path()) : SessionLog::toFile(path);
    // The log must reuse the preset file rather than start another.
    QCOMPARE(log.currentPath(), path);
    QVERIFY(log.write(sent()));
    QVERIFY(log.write(sent()));
    const QByteArray after = contents(path);
    QVERIFY(after.startsWith(before + between));
    // Drops the old bytes, the separator and the final newline, leaving exactly the two new lines.
    const QList<QByteArray> added = after.mid(before.size() + between.size()).chopped(1).split('\n');
    QCOMPARE(added.size(), 2);
    for (const QByteArray &line : added)
        QCOMPARE(line.split('\t')[2], QByteArray("TX"));
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Set only in the children started by twoPanelsOnOneDayWriteWholeLines.
    if (qEnvironmentVariableIsSet(kChildVariable))
        return childMain();
    SessionLogTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionlog.moc"
