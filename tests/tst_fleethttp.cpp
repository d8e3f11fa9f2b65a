// The fleet's server on loopback, and the program itself: its limits, its pages, --check-config,
// --once against simulated units, and a reload by SIGHUP.

#include "fleet/fleet.h"
#include "fleet/http.h"
#include "settings/settingsstore.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace orvel;
using namespace orvel::fleet;
using namespace std::chrono_literals;

namespace {

// Sends `request` and reads until the server closes; the whole response.
QByteArray exchange(quint16 port, const QByteArray &request, int timeoutMs = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(request);
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        if (socket.waitForReadyRead(50))
            out += socket.readAll();
        else
            QCoreApplication::processEvents();
    }
    out += socket.readAll();
    return out;
}

// Runs the event loop until `socket` is closed by the far end, or the time is up.
bool closedByServer(QTcpSocket &socket, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(20);
        socket.readAll();
        QCoreApplication::processEvents();
    }
    return socket.state() == QAbstractSocket::UnconnectedState;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    return path;
}

// A simulated unit on loopback; its tcp:// address.
struct SimulatedUnit
{
    QProcess process;
    QString address;

    bool start(const QStringList &extra = {})
    {
        process.start(QStringLiteral(ORVEL_PROJECTOR_SIM), QStringList{"--listen", "127.0.0.1:0"} + extra);
        process.setReadChannel(QProcess::StandardOutput);
        if (!process.waitForStarted())
            return false;
        QDeadlineTimer deadline(5000);
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(100);
        address = QString::fromLatin1(process.readLine()).trimmed();
        return address.startsWith(QStringLiteral("tcp://"));
    }
    ~SimulatedUnit()
    {
        process.kill();
        process.waitForFinished();
    }
};

} // namespace

class tst_FleetHttp final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pages_data();
    void pages();
    void headHasNoBody();
    void oversizedHeadClosedOthersServed();
    void silentClientClosed();
    void connectionsCapped();
    void garbageAnswered();

    void checkConfig_data();
    void checkConfig();
    void onceAgainstSimulatedUnits();
    void reloadBySighup();

private:
    settings::SettingsStore m_store;
    std::unique_ptr<Fleet> m_fleet;
    quint16 m_port = 0;
};

void tst_FleetHttp::initTestCase()
{
    // Points XDG_CONFIG_HOME at a scratch directory under the system temp path, so any later
    // lookup of it in this process lands there instead of the user's real configuration.
    qputenv("XDG_CONFIG_HOME", QDir::tempPath().toUtf8() + "/tst_fleethttp-store");
    // One unit whose room holds markup, so the status page row can check that the room is shown
    // escaped and not as HTML.
    m_fleet = std::make_unique<Fleet>(m_store);
    Config config;
    UnitConfig unit;
    unit.id = QStringLiteral("b12-101");
    unit.port = QStringLiteral("COM1");
    unit.room = QStringLiteral("<b>101</b>");
    config.units = {unit};
    m_fleet->apply(config, false);
    // Port 0 lets the system pick a free port; the real one is read back from server() and every
    // later test connects to it.
    QVERIFY(m_fleet->listen({QStringLiteral("127.0.0.1"), 0}));
    m_port = m_fleet->server().port();
    QVERIFY(m_port != 0);
}

void tst_FleetHttp::pages_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("contains");
    // Expects orvel_up of 0 for the one configured unit in the metrics text.
    QTest::newRow("metrics") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                             << QByteArray("HTTP/1.1 200 OK") << QByteArray("orvel_up{unit=\"b12-101\"} 0");
    QTest::newRow("metrics type") << QByteArray("GET /metrics HTTP/1.1\r\n\r\n")
                                  << QByteArray("HTTP/1.1 200 OK")
                                  << QByteArray("Content-Type: text/plain; version=0.0.4");
    // The probe selects a unit by id through the target query parameter; an id not in the
    // configuration gets a 404, as the next row expects.
    QTest::newRow("probe") << QByteArray("GET /probe?target=b12-101 HTTP/1.1\r\n\r\n")
                           << QByteArray("HTTP/1.1 200 OK") << QByteArray("orvel_unit_info{unit=\"b12-101\"");
    QTest::newRow("probe unknown") << QByteArray("GET /probe?target=nope HTTP/1.1\r\n\r\n")
                                   << QByteArray("HTTP/1.1 404 Not Found") << QByteArray();
    // The room "<b>101</b>" must come back as entities, which shows the status page escapes
    // configured text.
    QTest::newRow("status page") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 200 OK")
                                 << QByteArray("&lt;b&gt;101&lt;/b&gt;");
    // An HTTP/1.0 request is still answered with an HTTP/1.1 status line.
    QTest::newRow("healthy") << QByteArray("GET /-/healthy HTTP/1.0\r\n\r\n") << QByteArray("HTTP/1.1 200 OK")
                             << QByteArray("Healthy");
    QTest::newRow("elsewhere") << QByteArray("GET /favicon.ico HTTP/1.1\r\n\r\n")
                               << QByteArray("HTTP/1.1 404 Not Found") << QByteArray();
    // The body of three bytes is sent with its Content-Length, so a 405 here comes from the method
    // and not from a half-read request.
    QTest::newRow("post") << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc")
                          << QByteArray("HTTP/1.1 405 Method Not Allowed") << QByteArray("Allow: GET, HEAD");
}

void tst_FleetHttp::pages()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, contains);
    const QByteArray response = exchange(m_port, request);
    // On failure the message shows the first 80 bytes of the response.
    QVERIFY2(response.startsWith(statusLine + "\r\n"), response.left(80).constData());
    QVERIFY(response.contains(contains));
    // The body is as long as the header says.
    const qsizetype split = response.indexOf("\r\n\r\n");
    const QByteArray head = response.left(split);
    const qsizetype at = head.indexOf("Content-Length: ");
    QVERIFY(at > 0);
    const qsizetype length = head.mid(at + 16).split('\r').first().toLongLong();
    QCOMPARE(response.size() - split - 4, length);
}

void tst_FleetHttp::headHasNoBody()
{
    // A HEAD reply must stop at the blank line with no body, and must not claim a Content-Length
    // of 0.
    const QByteArray response = exchange(m_port, "HEAD /metrics HTTP/1.1\r\n\r\n");
    QVERIFY(response.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(response.endsWith("\r\n\r\n"));
    QVERIFY(!response.contains("orvel_up"));
    QVERIFY(!response.contains("Content-Length: 0\r\n"));
}

void tst_FleetHttp::oversizedHeadClosedOthersServed()
{
    // Sends a request line and a header of over 9000 bytes with no closing blank line. The server
    // must answer 431 and close, while still answering another client in between.
    QTcpSocket big;
    big.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(big.waitForConnected(5000));
    big.write("GET /metrics HTTP/1.1\r\nX-Filler: " + QByteArray(9000, 'x'));
    // Meanwhile another client is answered.
    QVERIFY(exchange(m_port, "GET /-/healthy HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
    QByteArray got;
    QDeadlineTimer deadline(5000);
    // Reads until the server closes, so the 431 reply is collected even if it arrives after the
    // close begins.
    while (big.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        if (big.waitForReadyRead(20))
            got += big.readAll();
        QCoreApplication::processEvents();
    }
    got += big.readAll();
    QVERIFY2(got.startsWith("HTTP/1.1 431 "), got.left(60).constData());
    QCOMPARE(big.state(), QAbstractSocket::UnconnectedState);
}

void tst_FleetHttp::silentClientClosed()
{
    // A short idle limit keeps the test quick. It is set back to kIdleLimit before the end, or
    // later tests would have their connections cut.
    m_fleet->server().setIdleLimit(300ms);
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(silent.waitForConnected(5000));
    // One socket sends nothing, the other only a request line with no blank line; both must be
    // closed by the idle limit.
    QTcpSocket slow; // half a request, then nothing
    slow.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(slow.waitForConnected(5000));
    slow.write("GET /metrics HTTP/1.1\r\n");
    QVERIFY(closedByServer(silent, 5000));
    QVERIFY(closedByServer(slow, 5000));
    // QTRY because the server may drop its count a little after the client sees the close.
    QTRY_COMPARE(m_fleet->server().openConnections(), 0);
    m_fleet->server().setIdleLimit(kIdleLimit);
    QVERIFY(exchange(m_port, "GET / HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
}

void tst_FleetHttp::connectionsCapped()
{
    std::vector<std::unique_ptr<QTcpSocket>> open;
    // The server runs on this thread: each connection is let in before the next is made.
    for (int i = 0; i < kMostConnections; ++i) {
        open.push_back(std::make_unique<QTcpSocket>());
        open.back()->connectToHost(QHostAddress::LocalHost, m_port);
        QTRY_COMPARE(m_fleet->server().openConnections(), i + 1);
    }
    QTRY_COMPARE(m_fleet->server().openConnections(), kMostConnections);
    // One more is closed at once.
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, m_port);
    // The connection over the cap must be closed, and the count must stay at the cap.
    QVERIFY(closedByServer(extra, 5000));
    QCOMPARE(m_fleet->server().openConnections(), kMostConnections);
    // Those already open are served.
    QTcpSocket &first = *open.front();
    first.write("GET /-/healthy HTTP/1.1\r\n\r\n");
    QByteArray got;
    QDeadlineTimer deadline(5000);
    // Reads until the body text arrives rather than until a close, as the open connection need not
    // be closed after the reply.
    while (!got.contains("Healthy") && !deadline.hasExpired()) {
        if (first.waitForReadyRead(20))
            got += first.readAll();
        QCoreApplication::processEvents();
    }
    QVERIFY(got.startsWith("HTTP/1.1 200 OK"));
    // Destroying the sockets closes them; the count must return to 0 so later tests start below
    // the cap.
    open.clear();
    QTRY_COMPARE(m_fleet->server().openConnections(), 0);
}

void tst_FleetHttp::garbageAnswered()
{
    // Seven bytes that are no request line; the length is given because the data holds a zero
    // byte, which would end a C string early. The server must answer 400 and then keep serving, as
    // the next line checks.
    const QByteArray response = exchange(m_port, QByteArray("\x16\x03\x01\x00\xff\n\n", 7));
    QVERIFY(response.startsWith("HTTP/1.1 400 "));
    QVERIFY(exchange(m_port, "GET /-/healthy HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
}

void tst_FleetHttp::checkConfig_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("faults");
    // A sound file gives exit code 0 and nothing on stderr.
    QTest::newRow("sound") << QByteArray("units:\n  - id: a\n    port: COM1\n") << 0 << QStringList();
    QTest::newRow("three faults")
        << QByteArray("poll:\n  status: 60\nunits:\n  - id: a\n    port: COM1\n  - id: a\n    port: COM2\n"
                      "    flavour: x\n")
        << 2 << QStringList{":2:11: poll.status", ":6:9: units[1].id", ":8:5: units[1]: unknown key"};
}

void tst_FleetHttp::checkConfig()
{
    QFETCH(QByteArray, text);
    QFETCH(int, exitCode);
    QFETCH(QStringList, faults);
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("fleet.yaml"), text);
    QProcess fleet;
    fleet.start(QStringLiteral(ORVEL_FLEET), {"--config", path, "--check-config"});
    QVERIFY(fleet.waitForFinished(10000));
    QCOMPARE(fleet.exitCode(), exitCode);
    // Standard error is split into non-empty lines; there must be one line per expected fault, in
    // order, each starting with the file's path.
    const QStringList lines =
        QString::fromLocal8Bit(fleet.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), faults.size());
    for (int i = 0; i < faults.size(); ++i)
        QVERIFY2(lines[i].startsWith(path + faults[i]), qPrintable(lines[i]));
}

void tst_FleetHttp::onceAgainstSimulatedUnits()
{
    SimulatedUnit answering;
    // One simulator answers and is expected to report lamp_burn_out; the other delays 60 s, far
    // past the 300 ms reply_timeout, so its commands time out.
    QVERIFY(answering.start({"--condition", "16"}));
    SimulatedUnit silent;
    QVERIFY(silent.start({"--delay", "60000"}));
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("fleet.yaml"),
                                   QStringLiteral("poll:\n  reply_timeout: 300ms\nunits:\n"
                                                  "  - id: a\n    port: %1\n  - id: s\n    port: %2\n")
                                       .arg(answering.address, silent.address)
                                       .toUtf8());
    QProcess fleet;
    fleet.start(QStringLiteral(ORVEL_FLEET), {"--config", path, "--once"});
    QVERIFY(fleet.waitForFinished(20000));
    // With one unit not answering, --once exits with 1 and writes the metrics to standard output;
    // the silent unit is expected to show two timeout failures.
    QCOMPARE(fleet.exitCode(), 1);
    const QByteArray metrics = fleet.readAllStandardOutput();
    QVERIFY(metrics.contains("orvel_up{unit=\"a\"} 1\n"));
    QVERIFY(metrics.contains("orvel_up{unit=\"s\"} 0\n"));
    QVERIFY(metrics.contains("orvel_condition{unit=\"a\",condition=\"lamp_burn_out\"} 1\n"));
    QVERIFY(metrics.contains("orvel_lamp_used_seconds{unit=\"a\"}"));
    QVERIFY(metrics.contains("orvel_command_failures_total{unit=\"s\",reason=\"timeout\"} 2\n"));

    // Every unit answering: 0.
    const QString one =
        writeFile(dir, QStringLiteral("one.yaml"),
                  QStringLiteral("units:\n  - id: a\n    port: %1\n").arg(answering.address).toUtf8());
    // The same QProcess is reused; with only the answering unit configured, the exit code must be
    // 0.
    fleet.start(QStringLiteral(ORVEL_FLEET), {"--config", one, "--once"});
    QVERIFY(fleet.waitForFinished(20000));
    QCOMPARE(fleet.exitCode(), 0);

    // The same, onto a full disk: not a success, and said why.
    fleet.setStandardOutputFile(QStringLiteral("/dev/full"));
    fleet.start(QStringLiteral(ORVEL_FLEET), {"--config", one, "--once"});
    QVERIFY(fleet.waitForFinished(20000));
    QCOMPARE(fleet.exitStatus(), QProcess::NormalExit);
    QCOMPARE(fleet.exitCode(), 1);
    QVERIFY(fleet.readAllStandardError().contains("could not be written whole"));
}

void tst_FleetHttp::reloadBySighup()
{
    SimulatedUnit unit;
    QVERIFY(unit.start());
    QTemporaryDir dir;
    // Port 0 for listening and a 1 s status poll, so the command counter grows between scrapes.
    const QByteArray sound = QStringLiteral("listen: 127.0.0.1:0\npoll:\n  status: 1s\nunits:\n"
                                            "  - id: a\n    port: %1\n")
                                 .arg(unit.address)
                                 .toUtf8();
    const QString path = writeFile(dir, QStringLiteral("fleet.yaml"), sound);
    QProcess fleet;
    QString said;
    // Standard error is gathered as it arrives, since the serving address and the reload messages
    // are read from it.
    connect(&fleet, &QProcess::readyReadStandardError, this,
            [&] { said += QString::fromLocal8Bit(fleet.readAllStandardError()); });
    fleet.start(QStringLiteral(ORVEL_FLEET), {"--config", path});
    QVERIFY(fleet.waitForStarted());
    // The port chosen by the system is taken from the printed http address.
    const QRegularExpression serving(QStringLiteral("http://127.0.0.1:(\\d+)/"));
    QTRY_VERIFY_WITH_TIMEOUT(serving.match(said).hasMatch(), 10000);
    const QRegularExpressionMatch m = serving.match(said);
    const quint16 port = quint16(m.captured(1).toUInt());
    QTRY_VERIFY_WITH_TIMEOUT(
        exchange(port, "GET /metrics HTTP/1.1\r\n\r\n").contains("orvel_up{unit=\"a\"} 1"), 10000);
    // Reads the command counter for unit a from a fresh scrape, or -1 if that metric is absent.
    const auto commands = [port] {
        const QByteArray text = exchange(port, "GET /metrics HTTP/1.1\r\n\r\n");
        const QByteArray name = "orvel_commands_total{unit=\"a\"} ";
        const qsizetype at = text.indexOf(name);
        return at < 0 ? -1 : text.mid(at + name.size()).split('\n').first().toInt();
    };
    const int before = commands();
    // A count above 0 shows polling ran before any reload.
    QVERIFY(before > 0);

    // A faulty file is refused; the configuration in force stays.
    writeFile(dir, QStringLiteral("fleet.yaml"), sound + "    colour: red\n");
    ::kill(pid_t(fleet.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(said.contains(QStringLiteral("not reloaded")), 10000);
    QVERIFY(said.contains(QStringLiteral("unknown key \"colour\"")));
    QVERIFY(exchange(port, "GET /metrics HTTP/1.1\r\n\r\n").contains("orvel_up{unit=\"a\"} 1"));

    // A sound one adds a unit; the unchanged one keeps its counters.
    writeFile(dir, QStringLiteral("fleet.yaml"), sound + "  - id: b\n    port: COM7\n    room: new\n");
    ::kill(pid_t(fleet.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(
        exchange(port, "GET /metrics HTTP/1.1\r\n\r\n").contains("orvel_unit_info{unit=\"b\""), 10000);
    QVERIFY(commands() >= before);

    // A burst of hang-ups is one reload, never an end.
    const qsizetype reloadsSaid = said.count(QStringLiteral("not reloaded"));
    writeFile(dir, QStringLiteral("fleet.yaml"), sound + "    colour: blue\n");
    // Fifty hang-ups in a row, with a faulty file in place. At least one more refusal must follow,
    // and 200 ms later the process must still be running and serving.
    for (int i = 0; i < 50; ++i)
        ::kill(pid_t(fleet.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(said.count(QStringLiteral("not reloaded")) > reloadsSaid, 10000);
    QTest::qWait(200);
    QCOMPARE(fleet.state(), QProcess::Running);
    QVERIFY(exchange(port, "GET /metrics HTTP/1.1\r\n\r\n").contains("orvel_up{unit=\"a\"} 1"));
    // terminate sends SIGTERM; a normal exit with code 0 is expected.
    fleet.terminate();
    QVERIFY(fleet.waitForFinished(10000));
    QCOMPARE(fleet.exitStatus(), QProcess::NormalExit);
    QCOMPARE(fleet.exitCode(), 0);
}

// The test runs without a GUI application, on one event loop shared with the in-process server.
QTEST_GUILESS_MAIN(tst_FleetHttp)
#include "tst_fleethttp.moc"
