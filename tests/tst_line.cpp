#include "linkfixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvel;

namespace {

// The projector's end of a line, of whatever kind: it can stop reading, read again and hang up.
class FarEnd
{
public:
    virtual ~FarEnd() = default;
    virtual QString address() const = 0;
    // Ready once the panel's side of the line has reached it.
    virtual bool reached() { return true; }
    virtual QByteArray readFor(int waitMs) = 0;
    virtual void hangUp() = 0;
};

// A pseudo-terminal reached by a link, as an adapter is by its name under /dev/serial/by-id.
class DeviceEnd final : public FarEnd
{
public:
    DeviceEnd() { m_projector.linkAs(m_folder.path() + QStringLiteral("/usb-adapter-port0")); }
    QString address() const override { return m_folder.path() + QStringLiteral("/usb-adapter-port0"); }
    QByteArray readFor(int waitMs) override { return m_projector.readFor(waitMs); }
    void hangUp() override { m_projector.close(); }

private:
    QTemporaryDir m_folder;
    test::ProjectorEnd m_projector;
};

// A serial-device server in its raw mode on loopback, with a small receive buffer so that a
// server that stops reading soon holds the panel's bytes back.
class ServerEnd final : public FarEnd
{
public:
    ServerEnd()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const int small = 4096;
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&where), sizeof where);
        ::listen(m_listener, 1);
        socklen_t size = sizeof where;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&where), &size);
        m_port = ntohs(where.sin_port);
    }
    ~ServerEnd() override
    {
        hangUp();
        ::close(m_listener);
    }
    QString address() const override { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_port); }
    bool reached() override
    {
        if (m_client < 0)
            m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK);
        return m_client >= 0;
    }
    QByteArray readFor(int waitMs) override
    {
        QByteArray taken;
        QElapsedTimer clock;
        clock.start();
        char buffer[4096];
        do {
            const ssize_t got = m_client < 0 ? -1 : ::read(m_client, buffer, sizeof buffer);
            if (got > 0)
                taken.append(buffer, got);
            else
                QTest::qWait(5);
        } while (clock.elapsed() < waitMs);
        return taken;
    }
    void hangUp() override
    {
        if (m_client >= 0)
            ::close(m_client);
        m_client = -1;
    }

private:
    int m_listener = -1;
    int m_client = -1;
    quint16 m_port = 0;
};

} // namespace

// The port's policy is written once above the line: whatever carries the bytes, a far end that
// stops reading fills one queue of one limit and makes the line not draining, and a far end
// that hangs up is a loss that the port watches for.
class LineTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void thePortsPolicyHoldsForEveryKind_data();
    void thePortsPolicyHoldsForEveryKind();
    void theLineSaysWhatTheRecordCallsIt_data();
    void theLineSaysWhatTheRecordCallsIt();
    void anAddressSaysHowItIsUsed_data();
    void anAddressSaysHowItIsUsed();
};

void LineTest::thePortsPolicyHoldsForEveryKind_data()
{
    QTest::addColumn<bool>("network");
    QTest::newRow("serial device") << false;
    QTest::newRow("server on the network") << true;
}

void LineTest::thePortsPolicyHoldsForEveryKind()
{
    QFETCH(bool, network);
    const std::unique_ptr<FarEnd> far = network ? std::unique_ptr<FarEnd>(std::make_unique<ServerEnd>())
                                                : std::unique_ptr<FarEnd>(std::make_unique<DeviceEnd>());
    test::TempStore temp;
    settings::SettingsStore store;
    port::SerialLink link(store);
    QSignalSpy lost(&link, &port::SerialLink::portLost);
    QSignalSpy stalled(&link, &port::SerialLink::lineStalled);
    QVERIFY(stalled.isValid());

    link.openDevicePath(far->address());
    QVERIFY(link.waitUntilOpened());
    QTRY_VERIFY(far->reached());
    QCOMPARE(link.state(), port::PortState::Open);
    QVERIFY(!link.lineSettings().isEmpty());

    // The far end reads nothing: frames go out until the line holds back, then queue, then are
    // refused whole while the one queue is full.
    QByteArray taken;
    int refused = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; !(link.isStalled() && refused >= 10) && clock.elapsed() < 20000; ++i) {
        const QByteArray numbered = QByteArray::number(i).rightJustified(8, '0') + '\r';
        if (link.write(numbered))
            taken += numbered;
        else
            ++refused;
        if (i % 64 == 0)
            QTest::qWait(1);
    }
    QVERIFY(link.isStalled());
    QCOMPARE(link.state(), port::PortState::NotDraining);
    QCOMPARE(stalled.size(), 1);
    QVERIFY(link.queuedBytes() > 0);
    QVERIFY(link.queuedBytes() <= line::kOutputQueueLimit);
    QCOMPARE(link.refusedBytes(), qint64(refused) * 9);
    QCOMPARE(lost.size(), 0);

    // It reads again: every frame taken arrives in order, and the line drains.
    QByteArray arrived;
    QTRY_VERIFY_WITH_TIMEOUT((arrived += far->readFor(50)).size() >= taken.size(), 10000);
    QCOMPARE(arrived, taken);
    QTRY_VERIFY(!link.isStalled());
    QCOMPARE(link.state(), port::PortState::Open);
    QCOMPARE(link.queuedBytes(), 0);

    // It hangs up: a loss, and the port watches for the line to come back.
    far->hangUp();
    QTRY_COMPARE(lost.size(), 1);
    QCOMPARE(lost.first().first().toString(), far->address());
    QVERIFY(link.isWatching());
    QCOMPARE(link.state(), port::PortState::Lost);
    QVERIFY(!link.write("POWR????\r"));
    QCOMPARE(link.lineSettings(), QString());
    link.close();
    QCOMPARE(link.state(), port::PortState::Closed);
}

void LineTest::theLineSaysWhatTheRecordCallsIt_data()
{
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("upperCase"); // the scheme as a user may type it
    QTest::newRow("device by a link") << false << false;
    QTest::newRow("server") << true << false;
    QTest::newRow("server, scheme in capitals") << true << true;
}

void LineTest::theLineSaysWhatTheRecordCallsIt()
{
    // The record names a line by the address it was opened at, as given: a device by the link it
    // was reached by (not the terminal the link leads to), a server by its address as written.
    QFETCH(bool, network);
    QFETCH(bool, upperCase);
    const std::unique_ptr<FarEnd> far = network ? std::unique_ptr<FarEnd>(std::make_unique<ServerEnd>())
                                                : std::unique_ptr<FarEnd>(std::make_unique<DeviceEnd>());
    QString address = far->address();
    if (upperCase)
        address.replace(QStringLiteral("tcp://"), QStringLiteral("TCP://"));
    test::TempStore temp;
    settings::SettingsStore store;
    port::SerialLink link(store);
    QSignalSpy opened(&link, &port::SerialLink::opened);
    QSignalSpy lost(&link, &port::SerialLink::portLost);
    QVERIFY(opened.isValid() && lost.isValid());

    link.openDevicePath(address);
    QVERIFY(link.waitUntilOpened());
    QTRY_VERIFY(far->reached());
    QCOMPARE(link.lineName(), address);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().first().toString(), address);

    far->hangUp();
    QTRY_COMPARE(lost.size(), 1);
    QCOMPARE(lost.first().first().toString(), address);
    // Lost and closed, the line is still called what it was.
    QCOMPARE(link.lineName(), address);
    link.close();
}

void LineTest::anAddressSaysHowItIsUsed_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("presenceVisible");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<QString>("lossWords"); // for a loss the system calls "the server closed the connection"
    const QString closed = QStringLiteral("the server closed the connection");
    QTest::newRow("device, gone") << QStringLiteral("/nonexistent/ttyUSB0") << true << false
                                  << QStringLiteral("the adapter was removed");
    QTest::newRow("pseudo-terminal") << QStringLiteral("/dev/pts/99") << true << false
                                     << QStringLiteral("the line hung up");
    QTest::newRow("raw server") << QStringLiteral("tcp://10.0.0.7:4001") << false << true << closed;
    QTest::newRow("RFC 2217 server, scheme in capitals")
        << QStringLiteral("RFC2217://[fe80::1]:2217") << false << true << closed;
    // What it says follows the line that would open it, usable or not.
    QTest::newRow("server without a host") << QStringLiteral("tcp://:4001") << false << true << closed;
}

void LineTest::anAddressSaysHowItIsUsed()
{
    QFETCH(QString, address);
    QFETCH(bool, presenceVisible);
    QFETCH(bool, shared);
    QFETCH(QString, lossWords);
    const line::AddressTraits traits = line::describeAddress(address);
    QCOMPARE(traits.presenceVisible, presenceVisible);
    QCOMPARE(traits.shared, shared);
    QCOMPARE(line::lossInWords(address, QStringLiteral("the server closed the connection")), lossWords);
}

QTEST_GUILESS_MAIN(LineTest)
#include "tst_line.moc"
