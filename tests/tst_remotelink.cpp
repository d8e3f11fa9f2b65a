#include "panelfixture.h"
#include "ser2net.h"

#include "line/tcpstream.h"
#include "port/serialdevices.h"
#include "port/seriallink.h"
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

    // The stream under the line, on its own.
    void streamTriesEachAddressOfAName();
    void streamGivesOutWhatCameBeforeTheEnd();
    void streamTellsAFailedWriteFromTheEventLoop();
    void streamGoneWhileItsNameIsLookedUpIsHarmless();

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
    QTcpServer deaf; // accepts, and never reads
    QVERIFY(deaf.listen(QHostAddress::LocalHost, 0));
    useAsPortOne(QStringLiteral("tcp://127.0.0.1:%1").arg(deaf.serverPort()));
    QVERIFY(!m_link->open());
    QVERIFY(m_link->waitUntilOpened());

    // The kernel's buffers fill first; then the link's own queue, and no further.
    const QByteArray text(4000, 'x');
    int taken = 0;
    while (taken < 20000 && m_link->write(text))
        ++taken;
    QVERIFY2(taken < 20000, "never refused");
    QVERIFY(m_link->queuedBytes() <= port::SerialLink::kOutputQueueLimit);
    QVERIFY(m_link->refusedBytes() >= text.size());
    QVERIFY(m_link->isOpen()); // a full line is no lost line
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
    port::Globals globals;
    const port::SerialDeviceList devices;
    ui::Form2 dialog(globals, *m_link, *m_store, devices);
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
    port::Globals globals;
    const port::SerialDeviceList devices;
    ui::Form2 dialog(globals, *m_link, *m_store, devices);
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
    port::Globals globals;
    const port::SerialDeviceList devices;
    ui::Form2 dialog(globals, *m_link, *m_store, devices);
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

void RemoteLinkTest::streamTriesEachAddressOfAName()
{
    // "localhost" may name ::1 before 127.0.0.1; a server on the IPv4 one alone is reached all the same.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    line::TcpStream stream;
    QSignalSpy connected(&stream, &line::TcpStream::connected);
    QSignalSpy failed(&stream, &line::TcpStream::errorOccurred);
    stream.connectToHost(QStringLiteral("localhost"), server.serverPort());
    QTRY_COMPARE(connected.size() + failed.size(), 1);
    QCOMPARE(connected.size(), 1);
    QVERIFY(stream.isConnected());
}

void RemoteLinkTest::streamGivesOutWhatCameBeforeTheEnd()
{
    // A server that says something and hangs up at once: the words arrive before the end.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket *client = server.nextPendingConnection();
        client->write("Port's device already in use\r\n");
        client->disconnectFromHost();
    });
    line::TcpStream stream;
    QByteArray heard;
    bool endedAfterWords = false;
    connect(&stream, &line::TcpStream::readyRead, &stream, [&] { heard += stream.readAll(); });
    connect(&stream, &line::TcpStream::disconnected, &stream, [&] { endedAfterWords = !heard.isEmpty(); });
    stream.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort());
    QTRY_VERIFY(endedAfterWords);
    QCOMPARE(heard, QByteArray("Port's device already in use\r\n"));
    QVERIFY(!stream.isConnected());
    QVERIFY(!stream.write("more"));
}

void RemoteLinkTest::streamTellsAFailedWriteFromTheEventLoop()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QPointer<QTcpSocket> client;
    connect(&server, &QTcpServer::newConnection, &server, [&] { client = server.nextPendingConnection(); });
    line::TcpStream stream;
    QSignalSpy failed(&stream, &line::TcpStream::errorOccurred);
    QSignalSpy ended(&stream, &line::TcpStream::disconnected);
    stream.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort());
    QTRY_VERIFY(stream.isConnected() && client);
    client->abort(); // a reset: the next writes find the connection gone
    // Whatever a write meets, the writer hears of it only once its own call has returned.
    for (int i = 0; i < 50 && failed.isEmpty() && ended.isEmpty(); ++i) {
        stream.write(QByteArray(1024, 'x'));
        QCOMPARE(failed.size(), 0);
        QTest::qWait(10);
    }
    QTRY_COMPARE(failed.size() + ended.size(), 1);
    if (!failed.isEmpty())
        QCOMPARE(failed.first().first().value<line::TcpStream::Error>(),
                 line::TcpStream::Error::RemoteClosed);
    QVERIFY(!stream.isConnected());
}

void RemoteLinkTest::streamGoneWhileItsNameIsLookedUpIsHarmless()
{
    // The lookup thread outlives the stream and a second attempt; nothing of it arrives anywhere.
    for (int i = 0; i < 20; ++i) {
        auto stream = std::make_unique<line::TcpStream>();
        stream->connectToHost(QStringLiteral("no-such-projector.invalid"), 4001);
        if (i % 2)
            stream->connectToHost(QStringLiteral("127.0.0.1"), 9);
    }
    line::TcpStream kept;
    QSignalSpy failed(&kept, &line::TcpStream::errorOccurred);
    kept.connectToHost(QStringLiteral("no-such-projector.invalid"), 4001);
    kept.abort();
    kept.connectToHost(QStringLiteral("no-such-projector.invalid"), 4001);
    // The name server may take its own time to say so (5 s and more when it is slow to answer).
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QCOMPARE(failed.first().first().value<line::TcpStream::Error>(), line::TcpStream::Error::HostNotFound);
    QTest::qWait(200);
    QCOMPARE(failed.size(), 1);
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
    QVERIFY(panel.serialLink().isOpen());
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
