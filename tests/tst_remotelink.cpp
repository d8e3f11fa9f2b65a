#include "panelfixture.h"
#include "ser2net.h"

#include "line/socketline.h"
#include "port/portchoice.h"
#include "port/portmap.h"
#include "port/serialdevices.h"
#include "port/seriallink.h"
#include "processinfo.h"
#include "settings/settingsstore.h"
#include "ui/comport/form2.h"

#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>

#include <termios.h>

using namespace orvel;

namespace {

QByteArray allByteValues()
{
    QByteArray out;
    for (int i = 0; i < 256; ++i)
        out.append(char(i));
    return out;
}

// A server that plays only the Telnet side of an RFC 2217 server: it confirms the
// line settings when told to, else it accepts and hangs up at once. Used where the
// real server cannot be made to behave so (counting reconnection tries).
class TelnetStub final : public QObject
{
public:
    TelnetStub()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++tries;
                if (!answer) {
                    socket->abort();
                    socket->deleteLater();
                    continue;
                }
                m_client = socket;
                QObject::connect(socket, &QTcpSocket::readyRead, this, [socket] {
                    const QByteArray asked = socket->readAll();
                    if (asked.contains(QByteArray("\xff\xfb\x2c")))
                        socket->write(QByteArray("\xff\xfd\x2c"));
                    // Each SET confirmed with the value asked for.
                    qsizetype at = 0;
                    while ((at = asked.indexOf(QByteArray("\xff\xfa\x2c"), at)) >= 0) {
                        const qsizetype end = asked.indexOf(QByteArray("\xff\xf0"), at);
                        QByteArray sub = asked.mid(at, end + 2 - at);
                        sub[3] = char(sub[3] + 100);
                        socket->write(sub);
                        at = end;
                    }
                });
            }
        });
    }
    QString address() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_server.serverPort()); }
    void dropClient()
    {
        if (m_client)
            m_client->abort();
    }

    int tries = 0;
    bool answer = true;

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
};

} // namespace

// The link to a projector behind a serial-device server: the projector simulator
// listening on a socket, and Debian's ser2net in front of a pseudo-terminal.
class RemoteLinkTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void opensWithoutWaitingAndIsAnswered_data();
    void opensWithoutWaitingAndIsAnswered();
    void failsWithWhy_data();
    void failsWithWhy();
    void aServerThatStopsReadingIsGivenABoundedQueue();
    void reconnectsWithGrowingPauses();
    void anOpenOrCloseEndsTheReconnection();
    void portDialogShowsItIsConnecting();
    void portDialogSaysWhyARemoteFailed();
    void portDialogClosedWhileConnectingLeavesThePortClosed();

    // The line on the network, on its own.
    void lineTriesEachAddressOfAName();
    void aLineOnTheNetworkNamesItsOwnSettings();
    void lineGivesOutWhatCameBeforeTheEnd();
    void lineTellsAFailedWriteFromTheEventLoop();
    void lineGoneWhileItsNameIsLookedUpIsHarmless();
    void lineLooksUpANameInOtherLettersThanAscii();

    // Hostile servers.
    void aFastSenderIsReadInBoundedPieces();
    void aFloodDuringTheOpenEndsInTheTimeLimit_data();
    void aFloodDuringTheOpenEndsInTheTimeLimit();
    void aFloodDuringTheOpenIsHeldToTheLinesBound();
    void aServerThatRefusesBinaryIsNotOpened();
    void aServerThatDropsAtOnceIsTriedEverLessOften();

    // Start-up on a stored port on the network.
    void panelShowsItsWindowWhileThePortConnects();

    // Against ser2net.
    void serverSetsItsLineTo9600_8N1();
    void everyByteValuePassesBothWays_data();
    void everyByteValuePassesBothWays();
    void panelStartsThroughTheServerAndIsAnswered();
    void serverRestartBringsTheLinkBack();

private:
    // The simulator on a loopback socket; returns its address.
    QString startListeningSimulator(const QStringList &options = {});
    // The simulator on a pseudo-terminal; returns its device.
    QString startSimulator();
    void useAsPortOne(const QString &address);

    std::unique_ptr<test::TempStore> m_temp;
    std::unique_ptr<QProcess> m_simulator;
    std::unique_ptr<settings::SettingsStore> m_store;
    std::unique_ptr<port::SerialLink> m_link;
};

void RemoteLinkTest::init()
{
    m_temp = std::make_unique<test::TempStore>();
    m_store = std::make_unique<settings::SettingsStore>();
    m_link = std::make_unique<port::SerialLink>(*m_store);
}

void RemoteLinkTest::cleanup()
{
    m_link.reset();
    if (m_simulator) {
        m_simulator->terminate();
        m_simulator->waitForFinished(3000);
    }
    m_simulator.reset();
    m_store.reset();
    m_temp.reset();
}

QString RemoteLinkTest::startListeningSimulator(const QStringList &options)
{
    m_simulator = std::make_unique<QProcess>();
    m_simulator->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_simulator->start(QStringLiteral(ORVEL_PROJECTOR_SIM), QStringList{"--listen", "127.0.0.1:0"} + options);
    if (!m_simulator->waitForStarted() ||
        !QTest::qWaitFor([this] { return m_simulator->canReadLine(); }, 5000))
        return {};
    return QString::fromLocal8Bit(m_simulator->readLine()).trimmed();
}

QString RemoteLinkTest::startSimulator()
{
    m_simulator = std::make_unique<QProcess>();
    m_simulator->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_simulator->start(QStringLiteral(ORVEL_PROJECTOR_SIM), QStringList{});
    if (!m_simulator->waitForStarted() ||
        !QTest::qWaitFor([this] { return m_simulator->canReadLine(); }, 5000))
        return {};
    return QString::fromLocal8Bit(m_simulator->readLine()).trimmed();
}

void RemoteLinkTest::useAsPortOne(const QString &address)
{
    m_temp->set(QStringLiteral("Ports/COM1"), address);
    m_link->setPortNumber(1);
}

void RemoteLinkTest::opensWithoutWaitingAndIsAnswered_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv4 literal") << "127.0.0.1";
    QTest::newRow("IPv6 literal") << "[::1]";
    QTest::newRow("host name") << "localhost";
}

void RemoteLinkTest::opensWithoutWaitingAndIsAnswered()
{
    QFETCH(QString, host);
    const QString listening = startListeningSimulator();
    QVERIFY2(listening.startsWith(QLatin1String("tcp://127.0.0.1:")), qPrintable(listening));
    const QString port = listening.section(u':', -1);
    // The simulator listens on IPv4 loopback; an IPv6 literal needs its own.
    if (host.startsWith(u'[')) {
        m_simulator->terminate();
        m_simulator->waitForFinished(3000);
        m_simulator->start(QStringLiteral(ORVEL_PROJECTOR_SIM), {"--listen", "[::1]:0"});
        QVERIFY(m_simulator->waitForStarted());
        QTRY_VERIFY(m_simulator->canReadLine());
        const QString six = QString::fromLocal8Bit(m_simulator->readLine()).trimmed();
        if (!six.startsWith(QLatin1String("tcp://[::1]:")))
            QSKIP("no IPv6 loopback here");
        useAsPortOne(six);
    } else {
        useAsPortOne(QStringLiteral("tcp://%1:%2").arg(host, port));
    }

    QSignalSpy opened(m_link.get(), &port::SerialLink::opened);
    QSignalSpy comm(m_link.get(), &port::SerialLink::comm);
    QVERIFY(!m_link->open());
    QVERIFY(m_link->isOpening());
    QVERIFY(m_link->openFailure().isEmpty());
    QVERIFY(m_link->waitUntilOpened());
    QCOMPARE(opened.size(), 1);
    QVERIFY(!m_link->isOpening());

    QVERIFY(m_link->write("POWR????\r"));
    QTRY_VERIFY(!comm.isEmpty());
    QCOMPARE(comm.first().first().toInt(), port::SerialLink::kReceiveEvent);
    QByteArray reply;
    QTRY_VERIFY((reply += m_link->readAll()).size() >= 5);
    QCOMPARE(reply, QByteArray("   1\r"));
}

void RemoteLinkTest::failsWithWhy_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("why");
    const QString refused = QStringLiteral("tcp://127.0.0.1:%1").arg(test::freeTcpPort());
    QTest::newRow("refused port") << refused << refused + ": connection refused";
    QTest::newRow("refused port, RFC 2217")
        << "rfc2217://[::1]:" + refused.section(u':', -1)
        << "rfc2217://[::1]:" + refused.section(u':', -1) + ": connection refused";
    QTest::newRow("unknown host") << "tcp://no-such-projector.invalid:4001"
                                  << "tcp://no-such-projector.invalid:4001: host not found";
    QTest::newRow("no port") << "tcp://192.0.2.1"
                             << "tcp://192.0.2.1: not a server address";
    QTest::newRow("port out of range") << "rfc2217://host:70000"
                                       << "rfc2217://host:70000: not a server address";
    QTest::newRow("raw server without the option")
        << QString() << ": the server did not confirm the line settings within 3 s (timed out)";
}

void RemoteLinkTest::failsWithWhy()
{
    QFETCH(QString, address);
    QFETCH(QString, why);
    if (address.isEmpty()) {
        // RFC 2217 asked of a server that speaks no Telnet: the simulator's raw socket.
        address = startListeningSimulator();
        address.replace(QLatin1String("tcp://"), QLatin1String("rfc2217://"));
        why.prepend(address);
    }
    useAsPortOne(address);
    QSignalSpy failed(m_link.get(), &port::SerialLink::openFailed);
    QVERIFY(!m_link->open());
    if (m_link->isOpening()) {
        QVERIFY(!m_link->waitUntilOpened());
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().first().toString().startsWith(why),
                 qPrintable(failed.first().first().toString()));
    }
    QVERIFY2(m_link->openFailure().startsWith(why), qPrintable(m_link->openFailure()));
    QVERIFY(!m_link->isOpen());
    QVERIFY(!m_link->write("POWR????\r"));
}

void RemoteLinkTest::aServerThatStopsReadingIsGivenABoundedQueue()
{
    // Accepts, and never reads, with a small receive buffer of its own, as a server whose
    // serial side is held by flow control soon has.
    auto deaf = std::make_unique<QProcess>();
    deaf->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    deaf->start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import socket, time\n"
                        "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
                        "s.bind(('127.0.0.1', 0)); s.listen(1)\n"
                        "print(s.getsockname()[1], flush=True)\n"
                        "s.settimeout(60); c, _ = s.accept(); time.sleep(60)\n")});
    QVERIFY(deaf->waitForStarted());
    QTRY_VERIFY(deaf->canReadLine());
    useAsPortOne(QStringLiteral("tcp://127.0.0.1:") + QString::fromLatin1(deaf->readLine()).trimmed());
    QVERIFY(!m_link->open());
    QVERIFY(m_link->waitUntilOpened());

    // The system's buffers fill first; then the link's own queue, and no further.
    const QByteArray text(4000, 'x');
    int taken = 0;
    for (int round = 0; round < 100 && taken < 20000; ++round) {
        while (taken < 20000 && m_link->write(text))
            ++taken;
        QTest::qWait(10);
    }
    QVERIFY2(taken < 20000, "never refused");
    QVERIFY(m_link->queuedBytes() <= port::SerialLink::kOutputQueueLimit);
    QVERIFY(m_link->refusedBytes() >= text.size());
    QVERIFY(m_link->isOpen()); // a full line is no lost line
    // A server that does not read is a line that is not draining, as a stalled device is.
    QTRY_COMPARE(m_link->state(), port::PortState::NotDraining);
    QVERIFY(m_link->isStalled());
}

void RemoteLinkTest::reconnectsWithGrowingPauses()
{
    TelnetStub server;
    useAsPortOne(server.address());
    QVERIFY(!m_link->open());
    QVERIFY(m_link->waitUntilOpened());

    QSignalSpy lost(m_link.get(), &port::SerialLink::portLost);
    QSignalSpy returned(m_link.get(), &port::SerialLink::portReturned);
    server.answer = false;
    server.tries = 0;
    server.dropClient();
    QTRY_COMPARE(lost.size(), 1);
    QCOMPARE(lost.first().first().toString(), server.address());
    QVERIFY(!m_link->isOpen());
    QVERIFY(m_link->isWatching());
    QVERIFY(!m_link->isOpening()); // a reconnection is no open of the operator's

    // Tries after 1 s and then 2 s more; the third would come 4 s after that.
    QTest::qWait(4500);
    QCOMPARE(server.tries, 2);
    QVERIFY(returned.isEmpty());

    server.answer = true;
    QTRY_COMPARE_WITH_TIMEOUT(returned.size(), 1, 6000);
    QCOMPARE(returned.first().first().toString(), server.address());
    QVERIFY(m_link->isOpen());
    QVERIFY(!m_link->isWatching());
}

void RemoteLinkTest::anOpenOrCloseEndsTheReconnection()
{
    TelnetStub server;
    useAsPortOne(server.address());
    QVERIFY(!m_link->open());
    QVERIFY(m_link->waitUntilOpened());
    QSignalSpy stopped(m_link.get(), &port::SerialLink::watchStopped);
    server.answer = false;
    server.dropClient();
    QTRY_VERIFY(m_link->isWatching());
    m_link->close(); // COM, END
    QCOMPARE(stopped.size(), 1);
    QVERIFY(!m_link->isWatching());
    server.tries = 0;
    QTest::qWait(1500);
    QCOMPARE(server.tries, 0);
}

void RemoteLinkTest::portDialogShowsItIsConnecting()
{
    const QString address = startListeningSimulator();
    QVERIFY(!address.isEmpty());
    m_temp->set(QStringLiteral("Ports/COM3"), address);
    port::PortChoice choice;
    const port::SerialDeviceList devices;
    port::PortMap portMap(*m_store, devices);
    ui::Form2 dialog(choice, *m_link, *m_store, portMap);
    dialog.show();
    QVERIFY(dialog.findChild<QWidget *>(QStringLiteral("Option5"))->toolTip().contains(address));
    QSignalSpy shown(&dialog, &ui::Form2::mainWindowRequested);
    test::click(&dialog, "Option5");
    test::click(&dialog, "Command1");
    // Either still connecting, and saying so, or already through.
    if (shown.isEmpty()) {
        QVERIFY(dialog.connectingNote()->isVisible());
        QVERIFY(dialog.connectingNote()->text().contains(address));
    }
    QTRY_COMPARE(shown.size(), 1);
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.connectingNote()->isVisible());
    QVERIFY(m_link->isOpen());
    QCOMPARE(m_temp->value(QStringLiteral("StartUP/ComPort")).toString(), QStringLiteral("3"));
}

void RemoteLinkTest::portDialogSaysWhyARemoteFailed()
{
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(test::freeTcpPort());
    m_temp->set(QStringLiteral("Ports/COM2"), address);
    port::PortChoice choice;
    const port::SerialDeviceList devices;
    port::PortMap portMap(*m_store, devices);
    ui::Form2 dialog(choice, *m_link, *m_store, portMap);
    dialog.show();
    test::click(&dialog, "Option4");
    test::click(&dialog, "Command1");
    QTRY_VERIFY(dialog.retryMessage()->isVisible());
    QVERIFY2(
        dialog.retryMessage()->informativeText().startsWith(address + QStringLiteral(": connection refused")),
        qPrintable(dialog.retryMessage()->informativeText()));
    QVERIFY(!dialog.connectingNote()->isVisible());
    QVERIFY(dialog.isVisible());
    QVERIFY(!m_temp->value(QStringLiteral("StartUP/ComPort")).isValid());
    test::dismissRetry(&dialog);
}

void RemoteLinkTest::portDialogClosedWhileConnectingLeavesThePortClosed()
{
    // A server that accepts and never confirms: the open stays pending for seconds.
    QTcpServer mute;
    QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("rfc2217://127.0.0.1:%1").arg(mute.serverPort());
    m_temp->set(QStringLiteral("Ports/COM4"), address);
    port::PortChoice choice;
    const port::SerialDeviceList devices;
    port::PortMap portMap(*m_store, devices);
    ui::Form2 dialog(choice, *m_link, *m_store, portMap);
    dialog.show();
    test::click(&dialog, "Option6");
    test::click(&dialog, "Command1");
    QVERIFY(m_link->isOpening());
    QVERIFY(dialog.connectingNote()->isVisible());
    QTRY_VERIFY(mute.hasPendingConnections());

    dialog.reject(); // its own close control
    QVERIFY(!m_link->isOpening());
    QVERIFY(!m_link->isOpen());
    QTest::qWait(int(line::SocketLine::kSettingsLimit.count()) + 500);
    QVERIFY(!dialog.retryMessage()->isVisible());
    QVERIFY(!m_temp->value(QStringLiteral("StartUP/ComPort")).isValid());
}

void RemoteLinkTest::lineTriesEachAddressOfAName()
{
    // "localhost" may name ::1 before 127.0.0.1; a server on the IPv4 one alone is reached all the same.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    line::SocketLine line;
    QSignalSpy opened(&line, &line::SocketLine::opened);
    QSignalSpy failed(&line, &line::SocketLine::openFailed);
    line.open(*line::remoteAddress(QStringLiteral("tcp://localhost:%1").arg(server.serverPort())));
    QTRY_COMPARE(opened.size() + failed.size(), 1);
    QCOMPARE(opened.size(), 1);
    QVERIFY(line.isOpen());
}

void RemoteLinkTest::aLineOnTheNetworkNamesItsOwnSettings()
{
    // Recorded as the server runs the line, never with settings of a serial port that was
    // never opened (here set to others first, as a script or an older open may leave them).
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QVERIFY(m_link->setSettings(QStringLiteral("1200,E,7,2")));
    useAsPortOne(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
    QVERIFY(!m_link->open());
    QVERIFY(m_link->waitUntilOpened());
    QCOMPARE(m_link->lineSettings(), QStringLiteral("as set on the server"));
    QCOMPARE(m_link->drainDescriptor(), -1);
}

void RemoteLinkTest::lineGivesOutWhatCameBeforeTheEnd()
{
    // A server that says something and hangs up at once: the words arrive before the end.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket *client = server.nextPendingConnection();
        client->write("Port's device already in use\r\n");
        client->disconnectFromHost();
    });
    line::SocketLine line;
    QByteArray heard;
    bool endedAfterWords = false;
    connect(&line, &line::SocketLine::readyRead, &line, [&] { heard += line.readAll(); });
    connect(&line, &line::SocketLine::lost, &line, [&] { endedAfterWords = !heard.isEmpty(); });
    line.open(*line::remoteAddress(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort())));
    QTRY_VERIFY(endedAfterWords);
    QCOMPARE(heard, QByteArray("Port's device already in use\r\n"));
    QVERIFY(!line.isOpen());
    QCOMPARE(line.write("more"), qint64(-1)); // closed: nothing taken
}

void RemoteLinkTest::lineTellsAFailedWriteFromTheEventLoop()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QPointer<QTcpSocket> client;
    connect(&server, &QTcpServer::newConnection, &server, [&] { client = server.nextPendingConnection(); });
    line::SocketLine line;
    bool writing = false;
    int toldWhileWriting = 0;
    QSignalSpy lost(&line, &line::SocketLine::lost);
    connect(&line, &line::SocketLine::lost, &line, [&] { toldWhileWriting += writing ? 1 : 0; });
    line.open(*line::remoteAddress(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort())));
    QTRY_VERIFY(line.isOpen() && client);
    client->abort(); // a reset: the next writes find the connection gone
    // Whatever a write meets, the writer hears of it only once its own call has returned.
    for (int i = 0; i < 50 && lost.isEmpty(); ++i) {
        writing = true;
        line.write(QByteArray(1024, 'x'));
        writing = false;
        QTest::qWait(10);
    }
    QTRY_COMPARE(lost.size(), 1);
    QCOMPARE(toldWhileWriting, 0);
    QVERIFY(!line.isOpen());
}

void RemoteLinkTest::lineGoneWhileItsNameIsLookedUpIsHarmless()
{
    // The lookup outlives the line and a second attempt; nothing of it arrives anywhere.
    for (int i = 0; i < 20; ++i) {
        auto line = std::make_unique<line::SocketLine>();
        line->open(*line::remoteAddress(QStringLiteral("tcp://no-such-projector.invalid:4001")));
        QTest::qWait(0);
        if (i % 2)
            line->open(*line::remoteAddress(QStringLiteral("tcp://127.0.0.1:9")));
    }
    line::SocketLine kept;
    QSignalSpy failed(&kept, &line::SocketLine::openFailed);
    const auto unknown = *line::remoteAddress(QStringLiteral("tcp://no-such-projector.invalid:4001"));
    kept.open(unknown);
    QTest::qWait(0);
    kept.close();
    kept.open(unknown);
    // The name server may take its own time to say so (5 s and more when it is slow to answer).
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QVERIFY2(failed.first().first().toString().endsWith(QLatin1String("host not found")) ||
                 failed.first().first().toString().contains(QLatin1String("timed out")),
             qPrintable(failed.first().first().toString()));
    QTest::qWait(200);
    QCOMPARE(failed.size(), 1);
}

void RemoteLinkTest::lineLooksUpANameInOtherLettersThanAscii()
{
    // Taken as an address, and looked up in its international form: no answer for a name
    // under .invalid, which is the name server's "not found", never a malformed address.
    const std::optional<line::RemoteAddress> address =
        line::remoteAddress(QStringLiteral("rfc2217://projektor-bühne.invalid:4001"));
    QVERIFY(address);
    line::SocketLine line;
    QSignalSpy failed(&line, &line::SocketLine::openFailed);
    line.open(*address);
    QVERIFY(line.isOpening());
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    const QString why = failed.first().first().toString();
    QVERIFY2(why.startsWith(QStringLiteral("rfc2217://projektor-bühne.invalid:4001: ")), qPrintable(why));
    QVERIFY2(why.endsWith(QLatin1String("host not found")) || why.contains(QLatin1String("timed out")),
             qPrintable(why));
}

namespace {

// A server in a process of its own that sends `pattern` without pause to whoever connects,
// never reading; prints its port first. Ends with the test (or after a minute).
std::unique_ptr<QProcess> startFlood(const QByteArray &pattern)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString script = QStringLiteral(
        "import socket, sys, time\n"
        "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(4)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "s.settimeout(60); c, _ = s.accept(); c.settimeout(1)\n"
        "data = bytes.fromhex(sys.argv[1]) * (2 ** 20 // len(bytes.fromhex(sys.argv[1])) + 1)\n"
        "end = time.monotonic() + 60\n"
        "while time.monotonic() < end:\n"
        "    try:\n"
        "        c.sendall(data)\n"
        "    except socket.timeout:\n"
        "        pass\n"
        "    except OSError:\n"
        "        break\n");
    process->start(QStringLiteral("python3"),
                   {QStringLiteral("-c"), script, QString::fromLatin1(pattern.toHex())});
    if (!process->waitForStarted() || !QTest::qWaitFor([&] { return process->canReadLine(); }, 10000))
        return {};
    return process;
}

} // namespace

void RemoteLinkTest::aFastSenderIsReadInBoundedPieces()
{
    // A server that never stops sending: the line reads it in bounded pieces, the event loop
    // keeps turning (a timer keeps its pace) and memory stays where it was.
    auto flood = startFlood("Q");
    QVERIFY(flood);
    const QString port = QString::fromLatin1(flood->readLine()).trimmed();
    useAsPortOne(QStringLiteral("tcp://127.0.0.1:") + port);
    qint64 received = 0;
    qsizetype largest = 0;
    connect(m_link.get(), &port::SerialLink::comm, this, [&] {
        const QByteArray piece = m_link->readAll();
        received += piece.size();
        largest = std::max(largest, piece.size());
    });
    QVERIFY(!m_link->open());
    QVERIFY(m_link->waitUntilOpened());
    const long before = test::rssKb();
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
    tick.start(10);
    QTest::qWait(2000);
    tick.stop();
    const long after = test::rssKb();
    QVERIFY2(received > 1024 * 1024, qPrintable(QString::number(received)));
    QVERIFY2(largest <= line::SocketLine::kPendingLimit + line::SocketLine::kReadLimit,
             qPrintable(QString::number(largest)));
    // 200 ticks at an even pace; a loop held up for good would give a handful.
    QVERIFY2(ticks > 50, qPrintable(QString::number(ticks)));
    if (test::kRssFollowsLiveMemory)
        QVERIFY2(after - before < 32 * 1024,
                 qPrintable(QStringLiteral("%1 kB to %2 kB").arg(before).arg(after)));
    QVERIFY(m_link->isOpen());

    // Nobody reading: what waits for the reader stays within its bound.
    disconnect(m_link.get(), &port::SerialLink::comm, this, nullptr);
    QTest::qWait(500);
    QVERIFY(m_link->readAll().size() <= line::SocketLine::kPendingLimit + line::SocketLine::kReadLimit);
    if (test::kRssFollowsLiveMemory)
        QVERIFY2(test::rssKb() - before < 32 * 1024, qPrintable(QString::number(test::rssKb() - before)));
}

void RemoteLinkTest::aFloodDuringTheOpenEndsInTheTimeLimit_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::newRow("endless IAC NOP") << QByteArray("\xff\xf1");
    QTest::newRow("endless IAC DO 99") << QByteArray("\xff\xfd\x63");
    QTest::newRow("IAC SB 44 without SE") << QByteArray("\xff\xfa\x2c") + QByteArray(4096, 'x');
    QTest::newRow("endless data") << QByteArray("Q");
}

void RemoteLinkTest::aFloodDuringTheOpenEndsInTheTimeLimit()
{
    QFETCH(QByteArray, pattern);
    auto flood = startFlood(pattern);
    QVERIFY(flood);
    const QString port = QString::fromLatin1(flood->readLine()).trimmed();
    useAsPortOne(QStringLiteral("rfc2217://127.0.0.1:") + port);
    QSignalSpy failed(m_link.get(), &port::SerialLink::openFailed);
    const long before = test::rssKb();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_link->open());
    QVERIFY(!m_link->waitUntilOpened());
    QVERIFY2(clock.elapsed() < 3000 + 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().first().toString().contains(QLatin1String("within 3 s (timed out)")),
             qPrintable(failed.first().first().toString()));
    if (test::kRssFollowsLiveMemory)
        QVERIFY2(test::rssKb() - before < 32 * 1024, qPrintable(QString::number(test::rssKb() - before)));
}

void RemoteLinkTest::aFloodDuringTheOpenIsHeldToTheLinesBound()
{
    // What a server sends before it has confirmed the line settings waits within the line's
    // bound for as long as the open goes on, and the loop keeps turning meanwhile.
    auto flood = startFlood("Q");
    QVERIFY(flood);
    const QString port = QString::fromLatin1(flood->readLine()).trimmed();
    line::SocketLine line;
    QSignalSpy failed(&line, &line::SocketLine::openFailed);
    qint64 largest = 0;
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] {
        ++ticks;
        largest = std::max(largest, line.bytesAvailable());
    });
    tick.start(1);
    line.open(*line::remoteAddress(QStringLiteral("rfc2217://127.0.0.1:") + port));
    QVERIFY(QTest::qWaitFor([&] { return !failed.isEmpty(); }, 3000 + 2000));
    tick.stop();
    QVERIFY(!line.isOpen());
    QVERIFY2(ticks > 100, qPrintable(QString::number(ticks)));
    QVERIFY2(largest > 0, "the flood never reached the line");
    QVERIFY2(largest <= line::SocketLine::kPendingLimit, qPrintable(QString::number(largest)));
}

void RemoteLinkTest::aServerThatRefusesBinaryIsNotOpened()
{
    // It takes the COM port option and confirms every setting, but will not send binary:
    // a line that would need CR NUL is refused with the reason.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket *client = server.nextPendingConnection();
        connect(client, &QTcpSocket::readyRead, client, [client] {
            const QByteArray asked = client->readAll();
            if (asked.contains(QByteArray("\xff\xfd\x00", 3)))
                client->write(QByteArray("\xff\xfc\x00", 3)); // WONT BINARY
            if (asked.contains(QByteArray("\xff\xfb\x2c")))
                client->write(QByteArray("\xff\xfd\x2c"));
        });
    });
    useAsPortOne(QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.serverPort()));
    QVERIFY(!m_link->open());
    QVERIFY(!m_link->waitUntilOpened());
    QVERIFY2(
        m_link->openFailure().endsWith(QLatin1String(
            ": the server refuses binary transmission (its Telnet line would need CR NUL after every CR)")),
        qPrintable(m_link->openFailure()));
}

void RemoteLinkTest::aServerThatDropsAtOnceIsTriedEverLessOften()
{
    // It takes each connection and resets it at once: the connection never counts as back,
    // so the pauses keep doubling (1 s, 2 s, 4 s...) rather than starting again at 1 s.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int accepted = 0;
    bool drop = false;
    QList<QPointer<QTcpSocket>> kept;
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *client = server.nextPendingConnection()) {
            ++accepted;
            if (drop) {
                client->abort();
                client->deleteLater();
            } else {
                kept << client;
            }
        }
    });
    useAsPortOne(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
    QVERIFY(!m_link->open());
    QVERIFY(m_link->waitUntilOpened());
    QSignalSpy lost(m_link.get(), &port::SerialLink::portLost);
    drop = true;
    accepted = 0;
    for (const auto &client : kept) {
        if (client)
            client->abort();
    }
    QTRY_COMPARE(lost.size(), 1);
    // Tries at about 1 s, 3 s and 7 s after the loss; at a fixed 1 s there would be seven.
    QTest::qWait(7500);
    QVERIFY2(accepted >= 2 && accepted <= 4, qPrintable(QString::number(accepted)));
}

void RemoteLinkTest::panelShowsItsWindowWhileThePortConnects()
{
    // The server takes the connection and never confirms the line settings: the window is
    // up at once, its title saying so, and the failure brings up the port dialog.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    m_temp->set(QStringLiteral("Ports/COM1"),
                QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort()));
    m_temp->set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    app::Panel panel;
    QElapsedTimer clock;
    clock.start();
    panel.start();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(panel.mainWindow().isVisible());
    QVERIFY(panel.serialLink().isOpening());
    QCOMPARE(panel.mainWindow().windowTitle().section(u' ', -3), QStringLiteral("- connecting COM1"));
    QVERIFY(!panel.comPortDialog());
    QTRY_VERIFY_WITH_TIMEOUT(panel.comPortDialog() && panel.comPortDialog()->isVisible(), 6000);
    QVERIFY(panel.comPortDialog()->isModal());
    QVERIFY(!panel.serialLink().isOpen());
}

void RemoteLinkTest::serverSetsItsLineTo9600_8N1()
{
    if (test::Ser2Net::program().isEmpty())
        QSKIP("ser2net is not installed (tools/setup.sh installs it)");
    test::ProjectorEnd projector;
    QVERIFY(projector.isValid());
    test::Ser2Net server(projector.devicePath());
    QVERIFY(server.start());
    useAsPortOne(server.rfc2217Address());
    QVERIFY(!m_link->open());
    QVERIFY2(m_link->waitUntilOpened(), qPrintable(m_link->openFailure()));

    // What the server applied to its device, read on the pseudo-terminal; its own
    // configuration says 1200 baud, even parity, 7 data bits.
    termios line{};
    QCOMPARE(::tcgetattr(projector.fd(), &line), 0);
    QCOMPARE(cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(cfgetispeed(&line) == B9600 || cfgetispeed(&line) == 0, true);
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(line.c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(line.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(line.c_iflag & (IXON | IXOFF), tcflag_t(0));
}

void RemoteLinkTest::everyByteValuePassesBothWays_data()
{
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("raw TCP") << false;
    QTest::newRow("RFC 2217") << true;
}

void RemoteLinkTest::everyByteValuePassesBothWays()
{
    QFETCH(bool, rfc2217);
    if (test::Ser2Net::program().isEmpty())
        QSKIP("ser2net is not installed (tools/setup.sh installs it)");
    test::ProjectorEnd projector;
    QVERIFY(projector.isValid());
    test::Ser2Net server(projector.devicePath());
    QVERIFY(server.start());
    useAsPortOne(rfc2217 ? server.rfc2217Address() : server.rawAddress());
    QVERIFY(!m_link->open());
    QVERIFY2(m_link->waitUntilOpened(), qPrintable(m_link->openFailure()));

    const QByteArray all = allByteValues();
    QVERIFY(m_link->write(all));
    QCOMPARE(projector.read(all.size(), 5000), all);

    QVERIFY(projector.write(all));
    QByteArray heard;
    QTRY_VERIFY_WITH_TIMEOUT((heard += m_link->readAll()).size() >= all.size(), 5000);
    QCOMPARE(heard, all);
}

void RemoteLinkTest::panelStartsThroughTheServerAndIsAnswered()
{
    if (test::Ser2Net::program().isEmpty())
        QSKIP("ser2net is not installed (tools/setup.sh installs it)");
    const QString device = startSimulator();
    QVERIFY2(device.startsWith(QLatin1String("/dev/")), qPrintable(device));
    test::Ser2Net server(device);
    QVERIFY(server.start());
    m_temp->set(QStringLiteral("Ports/COM1"), server.rfc2217Address());
    m_temp->set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));

    app::Panel panel;
    panel.start();
    QVERIFY(panel.mainWindow().isVisible()); // at once, while the port connects
    QTRY_VERIFY_WITH_TIMEOUT(panel.serialLink().isOpen(), 5000);
    QVERIFY(!panel.comPortDialog());
    auto *status = panel.mainWindow().findChild<QLabel *>(QStringLiteral("Label25"));
    test::click(&panel.mainWindow(), "Command44"); // Power Status
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral(" Power ON"), 5000);
}

void RemoteLinkTest::serverRestartBringsTheLinkBack()
{
    if (test::Ser2Net::program().isEmpty())
        QSKIP("ser2net is not installed (tools/setup.sh installs it)");
    const QString device = startSimulator();
    QVERIFY2(device.startsWith(QLatin1String("/dev/")), qPrintable(device));
    auto server = std::make_unique<test::Ser2Net>(device);
    QVERIFY(server->start());
    useAsPortOne(server->rfc2217Address());
    QVERIFY(!m_link->open());
    QVERIFY2(m_link->waitUntilOpened(), qPrintable(m_link->openFailure()));

    QSignalSpy lost(m_link.get(), &port::SerialLink::portLost);
    QSignalSpy returned(m_link.get(), &port::SerialLink::portReturned);
    server->stop();
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(!m_link->isOpen());
    QVERIFY(m_link->isWatching());

    QVERIFY(server->start());
    QTRY_COMPARE_WITH_TIMEOUT(returned.size(), 1, 10000);
    QVERIFY(m_link->isOpen());
    QVERIFY(m_link->write("POWR????\r"));
    QByteArray reply;
    QTRY_VERIFY_WITH_TIMEOUT((reply += m_link->readAll()).size() >= 5, 5000);
    QCOMPARE(reply, QByteArray("   1\r"));
}

QTEST_MAIN(RemoteLinkTest)
#include "tst_remotelink.moc"
