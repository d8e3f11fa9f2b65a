/*
 * Tests orvel-script end to end. The parser is called in-process for error positions and step
 * unrolling, and the loss wording is checked the same way; most other tests start the ORVEL_SCRIPT
 * program as a child process against one or more simulator processes. Those tests check its exit
 * code, its printed step lines and summaries, its JUnit report and its tab-separated session log.
 * init() gives every test function a fresh TempStore and temporary folder, and run() points the
 * child's XDG_CONFIG_HOME at that store, so port mappings set with m_store->set reach --port N.
 * Simulator::heard() lists what the simulator logged receiving, which lets a test prove that
 * nothing, or an exact number of frames, went out. The exit codes asserted are 0 all passed, 1 a
 * step failed, 2 a script, argument or report fault, 3 a lost or unopenable port, and 4 stopped by
 * a signal.
 */
#include "port/serialdevices.h"
#include "projector.h"
#include "projectorend.h"
#include "protocol/catalog.h"
#include "protocol/frame.h"
#include "script/parser.h"
#include "script/runner.h"
#include "ser2net.h"
#include "store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <set>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// Result of one child run. exitCode stays -1 when the child did not finish within run()'s wait,
// and becomes -2 when it ended abnormally rather than by a normal exit.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A projector simulator process on a pseudo-terminal of its own.
class Simulator
{
public:
    // Starts the simulator with --log appended and takes its first stdout line, trimmed, as the
    // device to open. It polls up to 100 times, waiting up to 100 ms each time, for that line. If
    // the process fails to start or prints nothing in time, device() stays empty; eachKindOfStep
    // checks for that before running anything.
    explicit Simulator(const QStringList &options)
    {
        // Keeps stderr apart from stdout, so that readLine and readAll see only the simulator's
        // standard output: the device line and the log lines.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(ORVEL_PROJECTOR_SIM), options + QStringList{QStringLiteral("--log")});
        if (!m_process.waitForStarted())
            return;
        for (int i = 0; i < 100 && !m_process.canReadLine(); ++i)
            m_process.waitForReadyRead(100);
        m_device = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    // Asks the simulator to end and waits up to three seconds. A test's simulators therefore stop
    // when it returns, before cleanup() removes the store and folder.
    ~Simulator()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    QString device() const { return m_device; }
    // What the simulator heard: its "<-" lines.
    QStringList heard()
    {
        m_process.waitForReadyRead(50);
        m_log += QString::fromLocal8Bit(m_process.readAll());
        QStringList frames;
        for (const QString &line : m_log.split(u'\n')) {
            // The device line was already taken by readLine, so only log lines reach this filter,
            // and a line counts as heard when it contains " <- ".
            if (line.contains(QLatin1String(" <- ")))
                frames.append(line);
        }
        return frames;
    }

private:
    QProcess m_process;
    QString m_device;
    QString m_log;
};

} // namespace

// orvel-script as a process against the simulator as a process: exit codes, reports, files.
class ScriptTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void parseErrorsCarryFileLineAndColumn_data();
    void parseErrorsCarryFileLineAndColumn();
    void blocksUnrollAndSettingsApply();
    void everyCompleteCatalogCommandIsInTheWalk();

    void eachKindOfStep_data();
    void eachKindOfStep();
    void silentProjectorTimesOut();
    void replyInPiecesIsJudgedWhole();
    void lostPortEndsTheRunWithThree();
    void unopenablePortGivesThree();
    void faultyScriptSendsNothing();
    void twoUnitsRunAtOnceAndStayApart();
    void junitReportReadsBack();
    void nextFrameWaitsForTheReplyOrItsLimitAndTheGap();
    void examplesPassAgainstTheSimulator();

    void networkPortWaitsForItsOpen_data();
    void networkPortWaitsForItsOpen();
    void reportPathsAreCheckedBeforeAnythingIsSent_data();
    void reportPathsAreCheckedBeforeAnythingIsSent();
    void junitTakesAnyName_data();
    void junitTakesAnyName();
    void reportThatCannotBeWrittenGivesTwo();
    void reportsPastTheFileSizeLimitGiveTwo();
    void frameTheLineRefusesFailsWithTheReason();
    void testBlockEndsAtItsFirstFailure();
    void stopSignalStillWritesTheReports_data();
    void stopSignalStillWritesTheReports();
    void waitTellsItsProgress_data();
    void waitTellsItsProgress();
    void lostLineInPlainWords_data();
    void lostLineInPlainWords();
    void listPortsShowsDevicesAndTheStore();

private:
    QString write(const QString &name, const QByteArray &text);
    Run run(const QStringList &arguments);

    // Recreated for each test function by init(), so mappings set by one test never reach the
    // next.
    std::unique_ptr<test::TempStore> m_store;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before every test function and gives it a new, empty store and temporary folder.
void ScriptTest::init()
{
    m_store = std::make_unique<test::TempStore>();
    m_dir = std::make_unique<QTemporaryDir>();
}

void ScriptTest::cleanup()
{
    // The folder goes first, then the store that run() exposes through XDG_CONFIG_HOME.
    m_dir.reset();
    m_store.reset();
}

// Writes text into the test's temporary folder and returns the full path. It returns an empty
// string when the file cannot be opened, so a caller that needs the file checks for that.
QString ScriptTest::write(const QString &name, const QByteArray &text)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text);
    return path;
}

// Runs ORVEL_SCRIPT to completion with the given arguments, waiting up to 240 seconds. Tests that
// must signal the child or watch its output while it runs start their own QProcess instead.
Run ScriptTest::run(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The same store as the test's: --port N reads its [Ports] mapping.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_store->folder());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ORVEL_SCRIPT), arguments);
    Run result;
    if (!process.waitForFinished(240000))
        return result;
    // A crash or death by signal shows as -2, so it can never be mistaken for one of the program's
    // own exit codes.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// Each row gives the 1-based line and column of the first fault and a piece of its message. For
// example, in "send \"VOLA  %%\"" the first '%' follows "send", a space, the quote, "VOLA" and two
// spaces, which puts it at column 13.
void ScriptTest::parseErrorsCarryFileLineAndColumn_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown step") << QByteArray("# fine\n  sned \"POWR????\"\n") << 2 << 3 << "unknown step";
    QTest::newRow("template left") << QByteArray("send \"VOLA  %%\" expect ack\n") << 1 << 13
                                   << "placeholders left in";
    QTest::newRow("name template") << QByteArray("send \"PJN1****[CR]\"\n") << 1 << 11
                                   << "placeholders left in";
    QTest::newRow("unclosed text") << QByteArray("send \"POWR????\n") << 1 << 6 << "not closed";
    QTest::newRow("bad escape") << QByteArray("raw \"\\q\"\n") << 1 << 6 << "unknown escape";
    QTest::newRow("short hex escape") << QByteArray("raw \"\\x6\"\n") << 1 << 6 << "two hex digits";
    QTest::newRow("odd hex") << QByteArray("raw hex 50 4\n") << 1 << 12 << "odd number";
    QTest::newRow("not hex") << QByteArray("raw hex 5G\n") << 1 << 9 << "not hex";
    QTest::newRow("duration without unit") << QByteArray("pause 500\n") << 1 << 7 << "unit";
    // The fault points at the duration itself: "send" (4), a space, the 10-character quoted
    // command and "within" with its spaces bring "0ms" to column 24.
    QTest::newRow("zero limit") << QByteArray("send \"POWR????\" within 0ms\n") << 1 << 24 << "longer than 0";
    QTest::newRow("status of a set command") << QByteArray("send \"FREZ   1\" expect status \"ON\"\n") << 1
                                             << 24 << "not one of the status queries";
    QTest::newRow("status never shown")
        << QByteArray("send \"POWR????\" expect status \"Power On\"\n") << 1 << 31 << "never shows";
    QTest::newRow("wait on a set command")
        << QByteArray("wait until \"FREZ   1\" is \"x\"\n") << 1 << 12 << "not one of the status queries";
    QTest::newRow("unknown expectation")
        << QByteArray("send \"POWR????\" expect acknowledge\n") << 1 << 24 << "expect ack";
    QTest::newRow("bad pattern") << QByteArray("send \"TLTT   1\" expect match \"(12\"\n") << 1 << 33
                                 << "pattern";
    QTest::newRow("bad display token")
        << QByteArray("send \"POWR????\" expect rxd \"_ _ _ 1 [XX]\"\n") << 1 << 28 << "no display token";
    QTest::newRow("control character in a command")
        << QByteArray("send \"POWR????\\r\"\n") << 1 << 15 << "no control characters";
    QTest::newRow("trailing words") << QByteArray("send \"POWR????\" expect ack please\n") << 1 << 28
                                    << "nothing more";
    QTest::newRow("end without block") << QByteArray("send \"POWR????\"\nend\n") << 2 << 1 << "without";
    QTest::newRow("block without end")
        << QByteArray("\ntest \"a\"\nsend \"POWR????\"\n") << 2 << 1 << "no \"end\"";
    QTest::newRow("test in a test") << QByteArray("test \"a\"\n test \"b\"\n end\nend\n") << 2 << 2
                                    << "cannot hold";
    QTest::newRow("zero repeat") << QByteArray("repeat 0\nend\n") << 1 << 8 << "count from 1";
    QTest::newRow("too many steps") << QByteArray("repeat 1000000\nrepeat 10\nsend \"POWR????\"\nend\nend\n")
                                    << 5 << 1 << "more than";
    // The quoted text has six characters between its quotes, and a command must have eight, so the
    // fault points at the opening quote in column 6.
    QTest::newRow("command of six characters") << QByteArray("send \"POWR 1\" expect ack\n") << 1 << 6
                                               << "\"POWR 1\" has 6 characters; a command has eight";
    QTest::newRow("nearest command suggested")
        << QByteArray("send \"POWR 1\"\n") << 1 << 6 << "the nearest command of the catalog is \"POWR   1\"";
    QTest::newRow("code the catalog lacks")
        << QByteArray("send \"XXXX   1\"\n") << 1 << 6 << "\"XXXX\" is not a command code of the catalog";
    QTest::newRow("code in lower case") << QByteArray("send \"powr????\"\n") << 1 << 6
                                        << "the nearest command of the catalog is \"POWR????\"";
    QTest::newRow("command beyond ASCII") << QByteArray("send \"POWR  \xc3\xa9\"\n") << 1 << 13 << "ASCII";
    QTest::newRow("wait on a short query")
        << QByteArray("wait until \"POWR???\" is \"Power ON\"\n") << 1 << 12 << "has 7 characters";
    // 5000 'A's plus the CR escape make 5001 bytes, more than the 4096 the output queue holds. The
    // fault is placed at the opening quote, column 5.
    QTest::newRow("frame larger than the queue")
        << (QByteArray("raw \"") + QByteArray(5000, 'A') + "\\r\" expect nothing within 300ms\n") << 1 << 5
        << "5001 bytes are more than the line's output queue holds (4096)";
    // 8194 hex digits decode to 4097 bytes, exactly one more than the queue holds.
    QTest::newRow("hex frame larger than the queue")
        << (QByteArray("raw hex ") + QByteArray(4097 * 2, 'A') + '\n') << 1 << 5 << "4097 bytes are more";
    // The second line, 70000 characters long, goes past the parser's per-line length limit.
    QTest::newRow("line beyond any length")
        << (QByteArray("pause 1s\n") + QByteArray(70000, 'a') + '\n') << 2 << 1 << "a line holds at most";
    // A million lines each fault as an unknown step. The first is reported at 1:1, and the test
    // body checks that no more than 101 errors are kept.
    QTest::newRow("a million one-letter lines")
        << QByteArray(1000000, 'a').replace("a", "a\n") << 1 << 1 << "unknown step";
    QTest::newRow("nested repeats of a test")
        << QByteArray("repeat 1000000\nrepeat 1000000\ntest \"x\"\nend\nend\nend\n") << 5 << 1
        << "the repeat of line 2 makes more than 100000 steps and test cases";
    // 200000 test cases with no steps also go past the limit, so empty test blocks count toward
    // it.
    QTest::newRow("repeat of an empty test")
        << QByteArray("repeat 200000\n  test \"x\"\n  end\nend\n") << 4 << 1 << "makes more than";
    // The UTF-8 'é' is two bytes but one character, so "wait" lands at column 24, not 25.
    QTest::newRow("column counts characters")
        << QByteArray("raw \"\xc3\xa9\" expect nothing wait\n") << 1 << 24 << "nothing more";
}

void ScriptTest::parseErrorsCarryFileLineAndColumn()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, message);
    // The third argument is the default reply limit. blocksUnrollAndSettingsApply shows it as the
    // limit of a step written before any "set timeout".
    const script::ParseResult parsed = script::parseScript(text, QStringLiteral("t.orvel"), 1000ms);
    QVERIFY(!parsed.errors.empty());
    // However many faults a text holds, a screenful of them is told.
    QVERIFY(parsed.errors.size() <= 101);
    const script::ParseError &error = parsed.errors.front();
    QVERIFY2(error.message.contains(message), qPrintable(error.message));
    QCOMPARE(error.where.file, QStringLiteral("t.orvel"));
    QCOMPARE(error.where.line, line);
    QCOMPARE(error.where.column, column);
    // Besides the fields, the printed form begins with "file:line:column: ", the form
    // faultyScriptSendsNothing finds in the program's stderr.
    QVERIFY(error.toString().startsWith(QStringLiteral("t.orvel:%1:%2: ").arg(line).arg(column)));
}

// "repeat 2 times" unrolls its body twice. The first send, three steps per round (send, raw,
// pause) and the final wait make 1 + 2 × 3 + 1 = 8 steps, and each round's test block is a test
// case of its own, 2 in all. Settings apply to later steps only: the first send keeps the 1000 ms
// default and no gap. The raw step takes the 2.5 s timeout, while an explicit "within" overrides
// it. Upper-case "WAIT UNTIL" is still accepted.
void ScriptTest::blocksUnrollAndSettingsApply()
{
    const QByteArray text = "send \"POWR????\"          # the default limit\n"
                            "set timeout 2.5s\n"
                            "set gap 40ms\n"
                            "repeat 2 times\n"
                            "  test \"round\"\n"
                            "    send \"FREZ   1[CR] :Freez On\" expect ack within 300ms\n"
                            "    raw hex 06 0d expect reply \"[ACK]\\r\"\n"
                            "  end\n"
                            "  pause 1min\n"
                            "end\n"
                            "WAIT UNTIL \"TPOW   1\" is not \"Cooling\" every 2s\n";
    const script::ParseResult parsed = script::parseScript(text, QStringLiteral("t"), 1000ms);
    QVERIFY(parsed.errors.empty());
    const std::vector<script::Step> &steps = parsed.script.steps;
    QCOMPARE(steps.size(), std::size_t(8));
    QCOMPARE(parsed.script.tests.size(), std::size_t(2));
    QCOMPARE(steps[0].limit, 1000ms);
    QCOMPARE(steps[0].gap, 0ms);
    QCOMPARE(steps[0].test, -1);
    // Only the eight-character command is kept as bytes; the token and the text after it are not.
    QCOMPARE(steps[1].bytes, QByteArray("FREZ   1"));
    QCOMPARE(steps[1].limit, 300ms);
    QCOMPARE(steps[1].gap, 40ms);
    // test is the index of the unrolled test block a step belongs to, and -1 for a step outside
    // any block. The pause sits outside the test, so both of its copies (steps 3 and 6) are
    // outside.
    QCOMPARE(steps[1].test, 0);
    QCOMPARE(steps[2].bytes, QByteArray("\x06\x0d"));
    QCOMPARE(steps[2].expect.bytes, QByteArray("\x06\r"));
    QCOMPARE(steps[2].limit, 2500ms);
    QCOMPARE(steps[3].total, 60000ms);
    QCOMPARE(steps[4].test, 1);
    QCOMPARE(steps[5].test, 1);
    QCOMPARE(steps[6].test, -1);
    QCOMPARE(steps[7].kind, script::StepKind::WaitUntil);
    // The expected status gains the leading space that every status text carries, as the reply
    // tests check.
    QCOMPARE(steps[7].expect.text, QStringLiteral(" Cooling"));
    QVERIFY(steps[7].expect.negated);
    QCOMPARE(steps[7].interval, 2000ms);
    QCOMPARE(steps[7].where.line, 11);
}

// The catalog walk example must send, with "expect ack", exactly those catalog commands without
// placeholders that a projector accepts. Both sets are compared whole, so an extra or a missing
// command fails the test.
void ScriptTest::everyCompleteCatalogCommandIsInTheWalk()
{
    QFile file(QStringLiteral(ORVEL_SOURCE_DIR "/examples/catalog-walk.orvel"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const script::ParseResult parsed = script::parseScript(file.readAll(), file.fileName(), 1000ms);
    QVERIFY(parsed.errors.empty());
    std::set<std::string> walked;
    for (const script::Step &step : parsed.script.steps) {
        if (step.kind == script::StepKind::Send && step.expect.kind == script::Expect::Ack)
            walked.insert(step.bytes.toStdString());
    }
    // Every command of the catalog without placeholders that a projector accepts (not a query).
    std::set<std::string> accepted;
    const auto now = sim::Clock::now();
    for (const std::string_view entry : protocol::CommandCatalog) {
        // A fresh simulated projector for each entry means one command's effect on the projector's
        // state cannot change how the next is answered.
        sim::Settings settings;
        sim::Projector projector(settings, now);
        const std::string frame(protocol::commandBeforeMarker(entry));
        // Entries holding any of '%', '#' or '*' are skipped as templates, and a frame counts as
        // accepted only when the whole answer is a single ACK byte (0x06).
        if (frame.find_first_of("%#*") == std::string::npos &&
            projector.answer(frame, now) == std::string("\x06"))
            accepted.insert(frame);
    }
    QCOMPARE(walked, accepted);
}

// shown is a piece of the program's stdout for the run. In the received lines, spaces of a reply
// appear as "_" and its CR as "[CR]". The "ack, refused" row relies on the simulator started with
// "--refuse IMBK".
void ScriptTest::eachKindOfStep_data()
{
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("shown"); // in the step's report
    QTest::newRow("send, any reply") << QByteArray("send \"TLPN   1\"") << 0 << "PASS";
    QTest::newRow("ack") << QByteArray("send \"FREZ   1\" expect ack") << 0 << "PASS";
    QTest::newRow("ack, refused") << QByteArray("send \"IMBK   1\" expect ack") << 1
                                  << "expected:   [ACK] \n    received:  X X X X ";
    QTest::newRow("ack, a value came")
        << QByteArray("send \"TLPN   1\" expect ack") << 1 << "received:  _ _ _ 1  [CR] ";
    QTest::newRow("status") << QByteArray("send \"POWR????\" expect status \"Power ON\"") << 0 << "PASS";
    QTest::newRow("status with its space")
        << QByteArray("send \"ICHK????\" expect status \" Computer\"") << 0 << "PASS";
    QTest::newRow("status, another")
        << QByteArray("send \"ICHK????\" expect status \"Video\"") << 1
        << "expected: status \" Video\"\n    received: status \" Computer\" from _ _ _ 1  [CR] ";
    QTest::newRow("lamp figure") << QByteArray("send \"TLTT   1\" expect status \" 1 2 3 4   Hour\"") << 0
                                 << "PASS";
    QTest::newRow("reply in escapes")
        << QByteArray("send \"TLPN   1\" expect reply \"   1\\r\"") << 0 << "PASS";
    QTest::newRow("reply in tokens") << QByteArray("send \"FREZ   0\" expect reply \"[ACK]\"") << 0 << "PASS";
    QTest::newRow("reply, another") << QByteArray("send \"TLPN   1\" expect reply \"   2\\x0d\"") << 1
                                    << "expected:  _ _ _ 2  [CR] \n    received:  _ _ _ 1  [CR] ";
    QTest::newRow("rxd") << QByteArray("send \"TABN   1\" expect rxd \"_ _ _ 0 [CR]\"") << 0 << "PASS";
    QTest::newRow("rxd, another") << QByteArray("send \"TABN   1\" expect rxd \"_ _ 1 6 [CR]\"") << 1
                                  << "expected:  _ _ 1 6 [CR] ";
    QTest::newRow("match") << QByteArray("send \"TLTT   1\" expect match \" *[0-9]+\\r\"") << 0 << "PASS";
    QTest::newRow("match, another") << QByteArray("send \"TLTT   1\" expect match \"[A-Z]+\\r\"") << 1
                                    << "expected: a reply matching";
    // The simulator gives no reply to this frame within 200 ms, and the expectation of nothing
    // passes.
    QTest::newRow("nothing") << QByteArray("raw \"ABCD   1\\r\" expect nothing within 200ms") << 0
                             << "no reply";
    QTest::newRow("nothing, an ack came")
        << QByteArray("send \"FREZ   1\" expect nothing") << 1 << "expected: no reply";
    QTest::newRow("raw") << QByteArray("raw \"POWR????\\r\" expect reply \"   1[CR]\"") << 0 << "PASS";
    QTest::newRow("raw hex") << QByteArray("raw hex 4652455A20202031 0D expect ack") << 0 << "PASS";
    // Half a frame without its CR draws no reply, so the ACK it expects never comes within 150 ms.
    QTest::newRow("raw, half a frame")
        << QByteArray("raw \"POWR\" expect ack within 150ms") << 1 << "no reply";
    QTest::newRow("pause") << QByteArray("pause 50ms") << 0 << "PASS";
    QTest::newRow("wait") << QByteArray("wait until \"TPOW   1\" is \"Power ON\" every 100ms within 1s") << 0
                          << "(1 poll)";
    QTest::newRow("wait, never") << QByteArray(
                                        "wait until \"TPOW   1\" is \"Cooling\" every 100ms within 450ms")
                                 << 1 << "polls)\n    expected: status \" Cooling\"";
    // The repeat unrolls into three steps, and the last one prints as [3/3].
    QTest::newRow("repeat") << QByteArray("repeat 3\nsend \"FREZ   1\" expect ack\nend") << 0 << "[3/3]";
}

void ScriptTest::eachKindOfStep()
{
    QFETCH(QByteArray, step);
    QFETCH(int, exitCode);
    QFETCH(QString, shown);
    Simulator simulator({QStringLiteral("--refuse"), QStringLiteral("IMBK")});
    QVERIFY(!simulator.device().isEmpty());
    const Run result =
        run({QStringLiteral("--device"), simulator.device(), write(QStringLiteral("s"), step + '\n')});
    QVERIFY2(result.out.contains(shown), qPrintable(result.out + result.err));
    QCOMPARE(result.exitCode, exitCode);
}

// With no replies at all, both steps fail with "no reply". The second is still sent, because a
// failure outside a test block does not stop the run, and so the simulator heard both frames.
void ScriptTest::silentProjectorTimesOut()
{
    Simulator simulator({QStringLiteral("--silent")});
    const QString path =
        write(QStringLiteral("s"), "set timeout 300ms\nsend \"POWR????\" expect status \"Power ON\"\n"
                                   "send \"FREZ   1\"\n");
    const Run result = run({QStringLiteral("--device"), simulator.device(), path});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.out.contains(
                 QStringLiteral("[1/2] send \"POWR????\" expect status \"Power ON\"  FAIL  no reply\n"
                                "    expected: status \" Power ON\"\n"
                                "    received: no status from X X X X ")),
             qPrintable(result.out));
    QVERIFY(result.out.contains(QStringLiteral("[2/2] send \"FREZ   1\"  FAIL  no reply")));
    QVERIFY(result.out.contains(QStringLiteral("2 steps: 0 passed, 2 failed, 0 not run")));
    // Both frames reached the simulator even though neither was answered.
    QCOMPARE(simulator.heard().size(), 2);
}

void ScriptTest::replyInPiecesIsJudgedWhole()
{
    // Each reply comes in two writes; a step ends only when its reply has come to its end.
    Simulator simulator({QStringLiteral("--split")});
    const QString path = write(QStringLiteral("s"), "send \"IRGB????\" expect status \"Computer\"\n"
                                                    "send \"TLPN   1\" expect reply \"   1\\r\"\n"
                                                    "send \"TLTT   1\" expect rxd \"1 2 3 4 [CR]\"\n");
    const Run result = run({QStringLiteral("--device"), simulator.device(), path});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.contains(QStringLiteral("3 steps: 3 passed")));
}

void ScriptTest::lostPortEndsTheRunWithThree()
{
    // The simulator hangs up after two frames. The first step passes, the second fails, and once
    // the line is lost the run ends with 3: the last step is not run and the JUnit report holds an
    // error element.
    Simulator simulator({QStringLiteral("--hangup-after"), QStringLiteral("2")});
    const QString path = write(QStringLiteral("s"), "send \"FREZ   1\" expect ack\n"
                                                    "send \"FREZ   0\" expect ack\n"
                                                    "send \"FREZ   1\" expect ack\n"
                                                    "send \"FREZ   0\" expect ack\n");
    const QString junit = m_dir->filePath(QStringLiteral("j.xml"));
    const Run result =
        run({QStringLiteral("--device"), simulator.device(), QStringLiteral("--junit"), junit, path});
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.out.contains(QStringLiteral("[1/4] send \"FREZ   1\" expect ack  PASS")),
             qPrintable(result.out));
    QVERIFY(result.out.contains(QStringLiteral("[2/4] send \"FREZ   0\" expect ack  FAIL")));
    QVERIFY(result.out.contains(QStringLiteral("[4/4] send \"FREZ   0\" expect ack  NOT RUN")));
    // What happened in plain words, then the system's own.
    QVERIFY(result.out.contains(QStringLiteral(": lost: the line hung up (")));
    QFile file(junit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("<error message="));
}

// COM4 is mapped in the store to a path that does not exist. --port 4 then resolves through that
// mapping, and the failure to open it gives 3 with both the port name and the path on stderr,
// while the step is reported as not run.
void ScriptTest::unopenablePortGivesThree()
{
    m_store->set(QStringLiteral("Ports/COM4"), m_dir->filePath(QStringLiteral("no-such-device")));
    const QString path = write(QStringLiteral("s"), "send \"FREZ   1\" expect ack\n");
    const Run result = run({QStringLiteral("--port"), QStringLiteral("4"), path});
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains(QStringLiteral("COM4: ")) &&
                 result.err.contains(QStringLiteral("no-such-device")),
             qPrintable(result.err));
    QVERIFY(result.out.contains(QStringLiteral("NOT RUN")));
}

// All scripts are parsed before any unit is opened. A fault in the second file therefore stops the
// run with 2 before the good file's step is sent: nothing is printed on stdout and the simulator
// hears nothing.
void ScriptTest::faultyScriptSendsNothing()
{
    Simulator simulator({});
    const QString good = write(QStringLiteral("good.orvel"), "send \"FREZ   1\" expect ack\n");
    const QString bad = write(QStringLiteral("bad.orvel"), "send \"FREZ   1\" expect ack\n"
                                                           "send \"VOUD #%%\" expect ack\n"
                                                           "pause 2 s\n"
                                                           "wait until \"POWR????\" is \"On\"\n");
    const Run result = run({QStringLiteral("--device"), simulator.device(), good, bad});
    QCOMPARE(result.exitCode, 2);
    const QStringList lines = result.err.split(u'\n', Qt::SkipEmptyParts);
    // Each of the three faults of bad.orvel gets one stderr line: the template's '#' at 2:12, the
    // "2" without a unit at 3:7, and the status "On", at 4:26, that the query never shows.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith(bad + QStringLiteral(":2:12: ")), qPrintable(result.err));
    QVERIFY(lines[1].startsWith(bad + QStringLiteral(":3:7: ")));
    QVERIFY(lines[2].startsWith(bad + QStringLiteral(":4:26: ")));
    QVERIFY(result.out.isEmpty());
    QVERIFY(simulator.heard().isEmpty());
}

void ScriptTest::twoUnitsRunAtOnceAndStayApart()
{
    // One unit through the store's mapping as the panel opens it, one named by its device;
    // the second answers late, so the two runs overlap in time.
    Simulator first({});
    // The second unit answers 100 ms late and refuses FREZ, so its first step fails while the
    // first unit's passes.
    Simulator second({QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("--refuse"),
                      QStringLiteral("FREZ")});
    // The unit reached through --port 2 is labelled COM2 in the output, and the one given by
    // --device is labelled with its device path.
    m_store->set(QStringLiteral("Ports/COM2"), first.device());
    const QString path = write(QStringLiteral("s"), "test \"freeze\"\n"
                                                    "  send \"FREZ   1\" expect ack\n"
                                                    "end\n"
                                                    "test \"power\"\n"
                                                    "  send \"POWR????\" expect status \"Power ON\"\n"
                                                    "end\n");
    const QString log = m_dir->filePath(QStringLiteral("log"));
    const Run result = run({QStringLiteral("--port"), QStringLiteral("2"), QStringLiteral("--device"),
                            second.device(), QStringLiteral("--log"), log, path});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.out.contains(QStringLiteral("COM2 [1/2] freeze: send \"FREZ   1\" expect ack  PASS")),
             qPrintable(result.out));
    QVERIFY(result.out.contains(second.device() +
                                QStringLiteral(" [1/2] freeze: send \"FREZ   1\" expect ack  FAIL")));
    QVERIFY(result.out.contains(
        second.device() +
        QStringLiteral(" [2/2] power: send \"POWR????\" expect status \"Power ON\"  PASS")));
    // A unit's summary line shows its port name followed by the device the mapping resolved to.
    QVERIFY(result.out.contains(QStringLiteral("COM2 (%1): 2 steps: 2 passed").arg(first.device())));
    QVERIFY(result.out.contains(second.device() + QStringLiteral(": 2 steps: 1 passed, 1 failed")));
    QCOMPARE(first.heard().size(), 2);
    QCOMPARE(second.heard().size(), 2);

    // Both ran at once: the first unit was done before the second's first limit had passed.
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    int firstDone = -1, secondNoReply = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(u'\t');
        // Every session log line has nine tab-separated fields. Field 0 is the time, 1 the unit, 2
        // the kind of entry (TX, RX, NOREPLY, PORT) and 6 the status read from a reply.
        QCOMPARE(fields.size(), 9);
        if (fields[1] == QLatin1String("COM2") && fields[2] == QLatin1String("RX") &&
            fields[6] == QLatin1String(" Power ON"))
            firstDone = i;
        if (fields[1] == second.device() && fields[2] == QLatin1String("NOREPLY"))
            secondNoReply = i;
    }
    QVERIFY(firstDone >= 0 && secondNoReply >= 0);
    // The first unit's last status was logged before the second unit's first "no reply", which can
    // only happen when the two units run side by side.
    QVERIFY(firstDone < secondNoReply);
}

// Two test blocks and one step outside any block give three test cases in a single suite. The step
// outside a block is named after its line and text, and the DVI check is the one failure. The
// suite's properties name the unit, the device and the port. The system-out element carries the
// session log lines, with each TX line tagged with the script path and the line of the step that
// sent it.
void ScriptTest::junitReportReadsBack()
{
    Simulator simulator({});
    const QString path =
        write(QStringLiteral("check.orvel"), "test \"power\"\n"
                                             "  send \"POWR????\" expect status \"Power ON\"\n"
                                             "  send \"TABN   1\" expect status \"Normal\"\n"
                                             "end\n"
                                             "test \"input\"\n"
                                             "  send \"ICHK????\" expect status \"DVI\"\n"
                                             "end\n"
                                             "send \"FREZ   1\" expect ack\n");
    const QString junit = m_dir->filePath(QStringLiteral("j.xml"));
    const Run result =
        run({QStringLiteral("--device"), simulator.device(), QStringLiteral("--junit"), junit, path});
    QCOMPARE(result.exitCode, 1);

    QFile file(junit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QMap<QString, QString> properties;
    QStringList cases;
    QString failure;
    QString output;
    int suites = 0;
    while (!xml.atEnd()) {
        // Only start elements matter here. readElementText consumes the text of a failure or
        // system-out element, so its contents are never visited again as separate events.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == QLatin1String("testsuite")) {
            ++suites;
            QCOMPARE(attributes.value(QLatin1String("tests")).toString(), QStringLiteral("3"));
            QCOMPARE(attributes.value(QLatin1String("failures")).toString(), QStringLiteral("1"));
        } else if (xml.name() == QLatin1String("property")) {
            properties.insert(attributes.value(QLatin1String("name")).toString(),
                              attributes.value(QLatin1String("value")).toString());
        } else if (xml.name() == QLatin1String("testcase")) {
            cases.append(attributes.value(QLatin1String("name")).toString());
            bool ok = false;
            const double seconds = attributes.value(QLatin1String("time")).toDouble(&ok);
            QVERIFY(ok && seconds >= 0);
        } else if (xml.name() == QLatin1String("failure")) {
            // The message attribute and the element text are joined with '|', so the checks below
            // can find lines from either one.
            failure = attributes.value(QLatin1String("message")).toString() + u'|' + xml.readElementText();
        } else if (xml.name() == QLatin1String("system-out")) {
            output = xml.readElementText();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(suites, 1);
    QCOMPARE(properties.value(QStringLiteral("unit")), QStringLiteral("1"));
    QCOMPARE(properties.value(QStringLiteral("device")), simulator.device());
    QVERIFY(properties.contains(QStringLiteral("port")));
    QCOMPARE(cases, (QStringList{QStringLiteral("power"), QStringLiteral("input"),
                                 QStringLiteral("line 8: send \"FREZ   1\" expect ack")}));
    QVERIFY2(failure.contains(QStringLiteral("expected: status \" DVI\"")), qPrintable(failure));
    QVERIFY(failure.contains(QStringLiteral("received: status \" Computer\" from _ _ _ 1  [CR] ")));
    QVERIFY(failure.contains(path + QStringLiteral(":6")));
    // The transcript: every frame and reply, in the session log's columns.
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    // Four frames were sent, one per step, so exactly four TX lines appear in the transcript.
    QCOMPARE(lines.filter(QStringLiteral("\tTX\t")).size(), 4);
    QVERIFY(output.contains(
        QStringLiteral("\tTX\t%1:2\t50 4F 57 52 3F 3F 3F 3F 0D\t P O W R ? ? ? ?  [CR] \t").arg(path)));
    QVERIFY(output.contains(QStringLiteral("\tRX\t\t20 20 20 31 0D\t _ _ _ 1  [CR] \t Power ON\t")));
    QVERIFY(output.contains(QStringLiteral("\tPORT\topened %1 9600,N,8,1\t").arg(simulator.device())));
}

// The log fields used here are the ISO time with milliseconds in field 0, the kind in field 2, and
// reply times in field 7. Field 7 is filled only on the RX piece that completed a reply. The
// thresholds 79 and 119 allow one millisecond of rounding below the 80 ms limit and the 120 ms
// gap.
void ScriptTest::nextFrameWaitsForTheReplyOrItsLimitAndTheGap()
{
    // Replies come 150 ms late: a step that waits only 80 ms lets its frame's reply
    // arrive in the next step; no frame ever goes out before the limit or the gap has passed.
    Simulator simulator({QStringLiteral("--delay"), QStringLiteral("150")});
    // The gap is set after the first step, so it applies before the second and third sends and not
    // before the first.
    const QString path = write(QStringLiteral("s"), "send \"FREZ   1\" expect ack within 80ms\n"
                                                    "set gap 120ms\n"
                                                    "send \"FREZ   0\" expect ack within 1s\n"
                                                    "send \"FREZ   1\" expect ack within 1s\n");
    const QString log = m_dir->filePath(QStringLiteral("log"));
    const Run result =
        run({QStringLiteral("--device"), simulator.device(), QStringLiteral("--log"), log, path});
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The end of each exchange: its empty reply wait, or the piece that completed its reply
    // (the one with reply times); the late ACK of the first frame arrives between exchanges.
    std::vector<QDateTime> tx, ends;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        QCOMPARE(fields.size(), 9);
        const QDateTime when = QDateTime::fromString(fields[0], Qt::ISODateWithMs);
        QVERIFY(when.isValid());
        // The late ACK of the first frame is logged as an RX with an empty field 7, so it is not
        // counted as the end of an exchange.
        if (fields[2] == QLatin1String("TX"))
            tx.push_back(when);
        else if (fields[2] == QLatin1String("NOREPLY") ||
                 (fields[2] == QLatin1String("RX") && !fields[7].isEmpty()))
            ends.push_back(when);
    }
    QCOMPARE(tx.size(), std::size_t(3));
    QCOMPARE(ends.size(), std::size_t(3));
    QVERIFY(tx[0].msecsTo(ends[0]) >= 79);  // the limit waited out
    QVERIFY(ends[0].msecsTo(tx[1]) >= 119); // then the gap
    // The second exchange may end as soon as its reply arrives. Only the gap is measured before
    // the next send.
    QVERIFY(tx[1].msecsTo(ends[1]) >= 0);
    QVERIFY(ends[1].msecsTo(tx[2]) >= 119);
    QCOMPARE(result.exitCode, 1); // the first step missed its late ACK
}

void ScriptTest::examplesPassAgainstTheSimulator()
{
    // Short cooling and warm-up, so that the power cycle does not take minutes.
    Simulator simulator(
        {QStringLiteral("--cooling"), QStringLiteral("1"), QStringLiteral("--warm-up"), QStringLiteral("1")});
    QStringList arguments{QStringLiteral("--device"), simulator.device()};
    // All four example scripts run in one invocation against one simulator, in this order.
    for (const char *name : {"smoke", "power-cycle", "inputs", "catalog-walk"})
        arguments.append(QStringLiteral(ORVEL_SOURCE_DIR "/examples/%1.orvel").arg(QLatin1String(name)));
    const Run result = run(arguments);
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    // The back-reference \1 makes the count of passed steps equal the count of steps, so every
    // step passed.
    QVERIFY(result.out.contains(QRegularExpression(QStringLiteral("(\\d+) steps: \\1 passed, 0 failed"))));
}

void ScriptTest::networkPortWaitsForItsOpen_data()
{
    // "simulator" listens on TCP itself. The ser2net rows put ser2net in front of a simulator on
    // its pseudo-terminal. "refused" is an address that nothing answers.
    QTest::addColumn<QString>("server"); // "simulator", "ser2net raw", "ser2net rfc2217" or "refused"
    QTest::addColumn<bool>("throughStore");
    QTest::newRow("tcp, port through the store") << "simulator" << true;
    QTest::newRow("tcp, named as the device") << "simulator" << false;
    QTest::newRow("rfc2217 through ser2net") << "ser2net rfc2217" << true;
    QTest::newRow("raw through ser2net") << "ser2net raw" << true;
    QTest::newRow("refused address") << "refused" << true;
}

void ScriptTest::networkPortWaitsForItsOpen()
{
    QFETCH(QString, server);
    QFETCH(bool, throughStore);
    std::unique_ptr<Simulator> simulator;
    std::unique_ptr<test::Ser2Net> ser2net;
    QString address;
    if (server == QLatin1String("simulator")) {
        simulator = std::make_unique<Simulator>(
            QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        address = simulator->device();
        QVERIFY2(address.startsWith(QLatin1String("tcp://127.0.0.1:")), qPrintable(address));
    } else if (server.startsWith(QLatin1String("ser2net"))) {
        // The ser2net rows are skipped, not failed, when the program is not installed.
        if (test::Ser2Net::program().isEmpty())
            QSKIP("ser2net is not installed");
        simulator = std::make_unique<Simulator>(QStringList{});
        ser2net = std::make_unique<test::Ser2Net>(simulator->device());
        QVERIFY(ser2net->start());
        address =
            server.endsWith(QLatin1String("rfc2217")) ? ser2net->rfc2217Address() : ser2net->rawAddress();
    } else {
        address = QStringLiteral("tcp://127.0.0.1:%1").arg(test::freeTcpPort());
    }
    // The address is mapped to COM6 for every row, so the store-based rows reach it with --port 6.
    m_store->set(QStringLiteral("Ports/COM6"), address);
    const QString path = write(QStringLiteral("s"), "send \"FREZ   1\" expect ack\n"
                                                    "send \"POWR????\" expect status \"Power ON\"\n");
    const QStringList target = throughStore ? QStringList{QStringLiteral("--port"), QStringLiteral("6")}
                                            : QStringList{QStringLiteral("--device"), address};
    const Run result = run(target + QStringList{path});
    // A refused connection gives 3, with an error naming the port and the address, and the second
    // step is not run.
    if (server == QLatin1String("refused")) {
        QCOMPARE(result.exitCode, 3);
        QVERIFY2(result.err.contains(QStringLiteral("COM6: %1: connection refused").arg(address)),
                 qPrintable(result.err));
        QVERIFY(result.out.contains(
            QStringLiteral("[2/2] send \"POWR????\" expect status \"Power ON\"  NOT RUN")));
        return;
    }
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY(result.out.contains(QStringLiteral("2 steps: 2 passed, 0 failed, 0 not run")));
    QCOMPARE(simulator->heard().size(), 2);
}

void ScriptTest::reportPathsAreCheckedBeforeAnythingIsSent_data()
{
    // "@" in each column is replaced with the test's folder before use. junit and log are left off
    // the command line when empty.
    QTest::addColumn<QString>("junit"); // "@" stands for the test's folder
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("message");
    QTest::newRow("junit is a folder") << "@"
                                       << ""
                                       << "--junit @: exists and is not a regular file";
    QTest::newRow("junit in a missing folder") << "@/none/j.xml"
                                               << ""
                                               << "the folder @/none does not exist";
    QTest::newRow("junit is a FIFO") << "@/fifo"
                                     << ""
                                     << "--junit @/fifo: exists and is not a regular file";
    QTest::newRow("junit is a device") << "/dev/null"
                                       << ""
                                       << "--junit /dev/null: exists and is not a regular";
    QTest::newRow("log is a FIFO") << ""
                                   << "@/fifo"
                                   << "--log @/fifo: exists and is not a regular file";
    QTest::newRow("log is a folder") << ""
                                     << "@"
                                     << "--log @: exists and is not a regular file";
    QTest::newRow("one file for both") << "@/r"
                                       << "@/r"
                                       << "--log @/r: the same file as --junit";
    // The symbolic link "link" points to "r", so "@/./link" names the same file as "@/r" by a
    // different path.
    QTest::newRow("one file by two names") << "@/r"
                                           << "@/./link"
                                           << "the same file as --junit";
    // "s" is the script written by the test body, which is also the script being run.
    QTest::newRow("report over the script") << "@/s"
                                            << ""
                                            << "--junit @/s: that is a script to run";
}

void ScriptTest::reportPathsAreCheckedBeforeAnythingIsSent()
{
    QFETCH(QString, junit);
    QFETCH(QString, log);
    QFETCH(QString, message);
    const QString folder = m_dir->path();
    junit.replace(u'@', folder);
    log.replace(u'@', folder);
    message.replace(u'@', folder);
    // Every row gets a FIFO, an earlier report "r" and a link to it in the folder, so each row
    // finds its named path in place.
    QVERIFY(::mkfifo(QFile::encodeName(folder + QStringLiteral("/fifo")).constData(), 0600) == 0);
    QVERIFY(write(QStringLiteral("r"), "earlier report\n").size() > 0);
    QVERIFY(QFile::link(folder + QStringLiteral("/r"), folder + QStringLiteral("/link")));
    Simulator simulator({});
    const QString path = write(QStringLiteral("s"), "send \"FREZ   1\" expect ack\n");
    QStringList arguments{QStringLiteral("--device"), simulator.device()};
    if (!junit.isEmpty())
        arguments << QStringLiteral("--junit") << junit;
    if (!log.isEmpty())
        arguments << QStringLiteral("--log") << log;
    const Run result = run(arguments << path);
    // Every bad report path gives 2 before the unit is used: nothing on stdout, nothing heard by
    // the simulator.
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
    QVERIFY(simulator.heard().isEmpty());
    // Nothing was replaced: the FIFO is one still, the earlier report and the script unchanged.
    struct stat info = {};
    // lstat, not stat, so that the FIFO itself is checked and not whatever a link might point to.
    QVERIFY(::lstat(QFile::encodeName(folder + QStringLiteral("/fifo")).constData(), &info) == 0);
    QVERIFY(S_ISFIFO(info.st_mode));
    QVERIFY(::stat("/dev/null", &info) == 0 && S_ISCHR(info.st_mode));
    QFile earlier(folder + QStringLiteral("/r"));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier report\n"));
    QFile script(path);
    QVERIFY(script.open(QIODevice::ReadOnly));
    QCOMPARE(script.readAll(), QByteArray("send \"FREZ   1\" expect ack\n"));
}

// U+FFFE and U+FFFF are not allowed as XML 1.0 characters, so they must read back as U+FFFD. The
// escaped control byte in a test name reads back as a space, and a U+FFFF in the script's file
// name must not spoil the report.
void ScriptTest::junitTakesAnyName_data()
{
    QTest::addColumn<QByteArray>("testName"); // as written in the script
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("caseName"); // as the report reads back
    QTest::newRow("U+FFFF in a test name")
        << QByteArray("a\xef\xbf\xbf") << "s.orvel" << QStringLiteral("a\uFFFD");
    QTest::newRow("U+FFFE in a test name")
        << QByteArray("\xef\xbf\xbe") << "s.orvel" << QStringLiteral("\uFFFD");
    QTest::newRow("control character in a test name") << QByteArray("a\\x01b") << "s.orvel"
                                                      << "a b";
    QTest::newRow("U+FFFF in the file name") << QByteArray("t") << QStringLiteral("s\uFFFF.orvel") << "t";
}

void ScriptTest::junitTakesAnyName()
{
    QFETCH(QByteArray, testName);
    QFETCH(QString, fileName);
    QFETCH(QString, caseName);
    Simulator simulator({});
    // The test name is spliced into the script unescaped. The "\\x01" row therefore reaches the
    // parser as a backslash escape inside the quoted name.
    const QString path = write(fileName, "test \"" + testName + "\"\n  send \"FREZ   1\" expect ack\nend\n");
    QVERIFY(!path.isEmpty());
    const QString junit = m_dir->filePath(QStringLiteral("j.xml"));
    const Run result =
        run({QStringLiteral("--device"), simulator.device(), QStringLiteral("--junit"), junit, path});
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    QFile file(junit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList cases;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("testcase"))
            cases.append(xml.attributes().value(QLatin1String("name")).toString());
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(cases, QStringList{caseName});
}

// The JUnit folder is removed while the long pause runs, and the run is then stopped with SIGTERM.
// The report cannot be written, so the exit code is 2 rather than the 4 that a stop signal gives
// when the reports succeed (see stopSignalStillWritesTheReports).
void ScriptTest::reportThatCannotBeWrittenGivesTwo()
{
    // The report's folder is there when the run starts and gone when the report is due.
    Simulator simulator({});
    const QString folder = m_dir->filePath(QStringLiteral("reports"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = write(QStringLiteral("s"), "send \"FREZ   1\" expect ack\npause 30s\n");
    QProcess process;
    process.start(QStringLiteral(ORVEL_SCRIPT),
                  {QStringLiteral("--device"), simulator.device(), QStringLiteral("--junit"),
                   folder + QStringLiteral("/j.xml"), path});
    QVERIFY(process.waitForStarted());
    QString out;
    // The output is read until "[1/2]" appears, which shows the first step has finished. Only then
    // is the folder removed, so the path was valid when the run started.
    for (int i = 0; i < 100 && !out.contains(QLatin1String("[1/2]")); ++i) {
        process.waitForReadyRead(100);
        out += QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    QVERIFY2(out.contains(QLatin1String("[1/2]")), qPrintable(out));
    QVERIFY(QDir(folder).removeRecursively());
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(QString::fromLocal8Bit(process.readAllStandardError()).contains(QLatin1String("--junit ")));
}

void ScriptTest::reportsPastTheFileSizeLimitGiveTwo()
{
    // Under a file size limit (ulimit -f) the log and the report outgrow it: each is said to be
    // lost and the run ends with 2, rather than the system ending it half-way through a write.
    Simulator simulator({});
    const QString path = write(QStringLiteral("s"), "repeat 60\n  send \"POWR????\" expect any\nend\n");
    QProcess process;
    // The modifier runs in the child before the program starts. It caps every file the program
    // writes at 4096 bytes, which 60 logged exchanges and their report go past.
    process.setChildProcessModifier([] {
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(QStringLiteral(ORVEL_SCRIPT),
                  {QStringLiteral("--device"), simulator.device(), QStringLiteral("--log"),
                   m_dir->filePath(QStringLiteral("log")), QStringLiteral("--junit"),
                   m_dir->filePath(QStringLiteral("j.xml")), path});
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(err.contains(QLatin1String("The session log stopped")), qPrintable(err));
    QVERIFY2(err.contains(QLatin1String("--junit ")), qPrintable(err));
    // The reason given on stderr must come from the failed write itself, not from a generic
    // "Unknown error".
    QVERIFY2(!err.contains(QLatin1String("Unknown error")), qPrintable(err));
}

void ScriptTest::frameTheLineRefusesFailsWithTheReason()
{
    // Nobody reads the far end of this line: the terminal's buffer fills, then the line's queue,
    // and the frames after that are refused, each step failing with that reason.
    test::ProjectorEnd projector;
    QVERIFY(projector.isValid());
    // Forty raw frames of 4096 bytes each, each waiting only 20 ms, overfill the unread line. The
    // later steps fail with "not sent: queue full", and the log records the same reason, never
    // "port closed".
    const QString path = write(QStringLiteral("s"), "set timeout 20ms\n"
                                                    "repeat 40\n"
                                                    "  raw \"" +
                                                        QByteArray(4096, 'A') +
                                                        "\" expect nothing\n"
                                                        "end\n");
    const QString log = m_dir->filePath(QStringLiteral("log"));
    const Run result =
        run({QStringLiteral("--device"), projector.devicePath(), QStringLiteral("--log"), log, path});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.out.contains(
                 QStringLiteral("    expected: the frame sent\n    received: not sent: queue full")),
             qPrintable(result.out.right(2000)));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray transcript = file.readAll();
    QVERIFY(transcript.contains("(not sent: queue full)"));
    QVERIFY(!transcript.contains("(not sent: port closed)"));
}

void ScriptTest::testBlockEndsAtItsFirstFailure()
{
    // FREZ is refused; what the block would do next (a long wait) is not run, the next block is.
    Simulator simulator({QStringLiteral("--refuse"), QStringLiteral("FREZ")});
    // Of the six steps, the first fails, so the wait and the second FREZ of the "freeze" block are
    // not run. The "power" block runs and passes. Of the two TLPN steps outside any block, the ack
    // one fails on its value reply, and the plain one still runs and passes.
    const QString path =
        write(QStringLiteral("s.orvel"), "test \"freeze\"\n"
                                         "  send \"FREZ   1\" expect ack within 200ms\n"
                                         "  wait until \"POWR????\" is \"Stand by\" every 100ms within 2min\n"
                                         "  send \"FREZ   0\" expect ack\n"
                                         "end\n"
                                         "test \"power\"\n"
                                         "  send \"POWR????\" expect status \"Power ON\"\n"
                                         "end\n"
                                         "send \"TLPN   1\" expect ack within 200ms\n"
                                         "send \"TLPN   1\"\n");
    const QString junit = m_dir->filePath(QStringLiteral("j.xml"));
    const Run result =
        run({QStringLiteral("--device"), simulator.device(), QStringLiteral("--junit"), junit, path});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.out.contains(
                 QStringLiteral("[2/6] freeze: wait until \"POWR????\" is \"Stand by\" every 100ms "
                                "within 2min  NOT RUN  (the test ended at its failed step, line 2)")),
             qPrintable(result.out));
    QVERIFY(result.out.contains(QStringLiteral("[3/6] freeze: send \"FREZ   0\" expect ack  NOT RUN")));
    QVERIFY(result.out.contains(
        QStringLiteral("[4/6] power: send \"POWR????\" expect status \"Power ON\"  PASS")));
    // Outside a block a failure ends nothing.
    QVERIFY(result.out.contains(QStringLiteral("[5/6] send \"TLPN   1\" expect ack within 200ms  FAIL")));
    QVERIFY(result.out.contains(QStringLiteral("[6/6] send \"TLPN   1\"  PASS")));
    QVERIFY(result.out.contains(
        QStringLiteral("6 steps: 2 passed, 2 failed, 2 not run; 2 tests: 1 passed, 1 failed")));
    const QStringList heard = simulator.heard();
    QCOMPARE(heard.size(), 4);
    QCOMPARE(heard.filter(QStringLiteral("P O W R ? ? ? ?")).size(), 1);

    QFile file(junit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(file.readAll());
    QVERIFY2(report.contains(QStringLiteral("not run: the test ended at its failed step, line 2")),
             qPrintable(report));
    // Steps not run are counted in a report property, and only failures, no errors, are recorded.
    QVERIFY(report.contains(QStringLiteral("<property name=\"steps-not-run\" value=\"2\"/>")));
    QVERIFY(report.contains(QStringLiteral("failures=\"2\"")));
    QVERIFY(!report.contains(QStringLiteral("<error")));
}

void ScriptTest::stopSignalStillWritesTheReports_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM, as a CI time-out") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGINT, as Ctrl+C") << int(SIGINT) << "SIGINT";
    QTest::newRow("SIGHUP, as a closed terminal") << int(SIGHUP) << "SIGHUP";
}

void ScriptTest::stopSignalStillWritesTheReports()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, name);
    // The pause step is interrupted: the first FREZ was sent, the pause reports ERROR with the
    // signal's name, and the two later steps are not run. The program still writes both reports
    // and exits normally with 4.
    Simulator simulator({});
    const QString path = write(QStringLiteral("s"), "test \"long\"\n"
                                                    "  send \"FREZ   1\" expect ack\n"
                                                    "  pause 1min\n"
                                                    "  send \"FREZ   0\" expect ack\n"
                                                    "end\n"
                                                    "send \"POWR????\"\n");
    const QString junit = m_dir->filePath(QStringLiteral("j.xml"));
    const QString log = m_dir->filePath(QStringLiteral("log"));
    QProcess process;
    process.start(QStringLiteral(ORVEL_SCRIPT),
                  {QStringLiteral("--device"), simulator.device(), QStringLiteral("--junit"), junit,
                   QStringLiteral("--log"), log, path});
    QVERIFY(process.waitForStarted());
    QString out;
    // The output is read until "[1/4]" appears, so the signal arrives during the one-minute pause
    // and not before the first step.
    for (int i = 0; i < 100 && !out.contains(QLatin1String("[1/4]")); ++i) {
        process.waitForReadyRead(100);
        out += QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    QVERIFY2(out.contains(QLatin1String("[1/4]")), qPrintable(out));
    QVERIFY(::kill(pid_t(process.processId()), signalNumber) == 0);
    QVERIFY(process.waitForFinished(10000));
    out += QString::fromLocal8Bit(process.readAllStandardOutput());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 4);
    QVERIFY2(out.contains(QStringLiteral("[2/4] long: pause 1min  ERROR  stopped by %1").arg(name)),
             qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("[3/4] long: send \"FREZ   0\" expect ack  NOT RUN")));
    QVERIFY(out.contains(QStringLiteral("[4/4] send \"POWR????\"  NOT RUN")));
    QVERIFY(out.contains(QStringLiteral("4 steps: 1 passed, 0 failed, 2 not run, 1 stopped")));

    QFile report(junit);
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(report.readAll());
    QVERIFY2(xml.contains(QStringLiteral("stopped: stopped by %1").arg(name)), qPrintable(xml));
    QVERIFY(xml.contains(QStringLiteral("errors=\"2\"")));
    QFile transcript(log);
    QVERIFY(transcript.open(QIODevice::ReadOnly));
    QVERIFY(transcript.readAll().contains("\tTX\t"));
    // Only the first FREZ reached the simulator; nothing after the signal was sent.
    QCOMPARE(simulator.heard().size(), 1);
}

void ScriptTest::waitTellsItsProgress_data()
{
    QTest::addColumn<QByteArray>("wait");
    QTest::addColumn<int>("lines");     // of news
    QTest::addColumn<QString>("shown"); // in the first
    // Twenty polls that all answer the same are one line: news is a change.
    QTest::newRow("same answer, one line")
        << QByteArray("wait until \"POWR????\" is \"Stand by\" every 100ms within 2s") << 1
        << "[2/2] check: waiting: \"POWR????\" answered status \" Power ON\" (poll 1), 2 s left";
    // A slow poll is told again at ten seconds, with the time left.
    QTest::newRow("slow poll, told at ten seconds")
        << QByteArray("wait until \"POWR????\" is \"Stand by\" every 10500ms within 12s") << 2
        << "[2/2] check: waiting: \"POWR????\" answered status \" Power ON\" (poll 1), 12 s left";
}

void ScriptTest::waitTellsItsProgress()
{
    QFETCH(QByteArray, wait);
    QFETCH(int, lines);
    QFETCH(QString, shown);
    Simulator simulator({});
    const QString path =
        write(QStringLiteral("s"), "test \"check\"\n  send \"FREZ   1\" expect ack\n  " + wait + "\nend\n");
    const Run result = run({QStringLiteral("--device"), simulator.device(), path});
    // The simulator stays at " Power ON", so the wait for "Stand by" runs out and the run ends
    // with 1.
    QCOMPARE(result.exitCode, 1);
    const QStringList news = result.out.split(u'\n').filter(QStringLiteral(": waiting: "));
    QVERIFY2(news.size() == lines, qPrintable(result.out));
    QCOMPARE(news.first(), shown);
    if (lines > 1)
        QVERIFY2(news[1].contains(QRegularExpression(QStringLiteral("\\(poll 1\\), [23] s left$"))),
                 qPrintable(news[1]));
}

// The plain words depend on the device and on the system's text. A terminal that still exists
// reads as a hung-up line, and "No such device" on a path that is gone reads as a removed adapter.
// A server's own closing text stands without parentheses, and a reset on a network port reads as a
// broken connection. Where the system's own words are kept, they follow in parentheses.
void ScriptTest::lostLineInPlainWords_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("systemWords");
    QTest::addColumn<QString>("said");
    QTest::newRow("terminal hung up")
        << "/dev/pts/7"
        << "Inappropriate ioctl for device"
        << "/dev/pts/7: lost: the line hung up (Inappropriate ioctl for device)";
    QTest::newRow("adapter pulled") << "/nonexistent/ttyUSB0"
                                    << "No such device"
                                    << "/nonexistent/ttyUSB0: lost: the adapter was removed (No such device)";
    QTest::newRow("device still there") << "/dev/null"
                                        << "Input/output error"
                                        << "/dev/null: lost: the line hung up (Input/output error)";
    QTest::newRow("server closed") << "tcp://10.0.0.5:4001"
                                   << "the server closed the connection"
                                   << "tcp://10.0.0.5:4001: lost: the server closed the connection";
    QTest::newRow("connection reset") << "rfc2217://h:2217"
                                      << "Connection reset by peer"
                                      << "rfc2217://h:2217: lost: the connection to the server broke "
                                         "(Connection reset by peer)";
}

void ScriptTest::lostLineInPlainWords()
{
    QFETCH(QString, device);
    QFETCH(QString, systemWords);
    QFETCH(QString, said);
    // lossInPlainWords is called directly, with no device opened, so the rows can name devices
    // that are not present.
    QCOMPARE(script::lossInPlainWords(device, systemWords), said);
}

// Three ports are mapped in the store, and --list-ports must print each as "  COMn  target" on its
// own line. COM1 is not mapped, so it must not appear.
void ScriptTest::listPortsShowsDevicesAndTheStore()
{
    m_store->set(QStringLiteral("Ports/COM2"), QStringLiteral("/dev/serial/by-id/usb-Maker_Adapter-if00"));
    m_store->set(QStringLiteral("Ports/COM6"), QStringLiteral("tcp://192.0.2.7:4001"));
    m_store->set(QStringLiteral("Ports/COM9"), QStringLiteral("/dev/x\x1b]0;owned\x07"));
    const Run result = run({QStringLiteral("--list-ports")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(QStringLiteral("\n  COM2  /dev/serial/by-id/usb-Maker_Adapter-if00\n")),
             qPrintable(result.out));
    QVERIFY(result.out.contains(QStringLiteral("\n  COM6  tcp://192.0.2.7:4001\n")));
    QVERIFY(!result.out.contains(QStringLiteral("COM1 ")));
    // What the store holds reaches the terminal without its control characters.
    QVERIFY2(result.out.contains(QStringLiteral("\n  COM9  /dev/x?]0;owned?\n")), qPrintable(result.out));
    // The devices as the port dialog's menu lists them, in its order.
    QString devices;
    // The expected device list is built from the same SerialDeviceList the program uses, in its
    // order. When no device is present, the program prints "  none".
    for (const port::SerialDevice &device : port::SerialDeviceList().present())
        devices += QStringLiteral("  ") + device.describe() + u'\n';
    if (devices.isEmpty())
        devices = QStringLiteral("  none\n");
    // The device list comes first in the output, right after its heading and before the store's
    // mappings.
    QVERIFY(
        result.out.startsWith(QStringLiteral("Serial devices present (stable names first):\n") + devices));
}

QTEST_GUILESS_MAIN(ScriptTest)
#include "tst_script.moc"
