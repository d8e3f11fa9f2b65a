#include "store.h"

#include "port/seriallink.h"
#include "settings/settingsstore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <dlfcn.h>

using namespace orvel;

// A serial-device server named in other letters than ASCII is found and spoken to. The names
// resolve on loopback through a hosts file of the test's own, which the system's lookup reads
// with the name-service wrapper preloaded (CTest sets LD_PRELOAD and NSS_WRAPPER_HOSTS); the
// file holds each name only in the international (ACE) form that a lookup must ask for.
class HostNamesTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void aNameInOtherLettersConnectsAndCarriesBytes_data();
    void aNameInOtherLettersConnectsAndCarriesBytes();

private:
    QString m_hostsFile;
};

namespace {

struct Name
{
    const char *rowName;
    const char *host;
};

const Name kNames[] = {
    {"German", "büro-projektor"},
    {"German, in capitals", "BÜRO-PROJEKTOR"},
    {"under a domain", "beamer.hörsaal-süd.example"},
    {"Greek", "προβολέας"},
    {"Japanese", "プロジェクター.example"},
};

// Waits, within a bound, for `wanted` bytes to have arrived on `socket`.
QByteArray readFrom(QTcpSocket &socket, qsizetype wanted)
{
    QByteArray taken;
    QElapsedTimer clock;
    clock.start();
    while (taken.size() < wanted && clock.elapsed() < 5000) {
        if (socket.bytesAvailable() == 0)
            socket.waitForReadyRead(50);
        taken += socket.readAll();
    }
    return taken;
}

} // namespace

void HostNamesTest::initTestCase()
{
    // Without the wrapper the names would go to the real name service and find nothing: a test
    // that could not run must say so, not pass.
    void *wrapper = ::dlopen("libnss_wrapper.so", RTLD_NOW | RTLD_NOLOAD);
    if (!wrapper)
        QFAIL("libnss_wrapper.so is not loaded into this test. Install Debian's libnss-wrapper "
              "(./test installs it) and run the test through ctest, which preloads it.");
    ::dlclose(wrapper);
    m_hostsFile = qEnvironmentVariable("NSS_WRAPPER_HOSTS");
    QVERIFY2(!m_hostsFile.isEmpty(), "NSS_WRAPPER_HOSTS names no hosts file; ctest sets it");

    // Every name on loopback, in its ACE form only (the wrapper reads no comment lines).
    QByteArray hosts;
    for (const Name &name : kNames) {
        const QByteArray ace = QUrl::toAce(QString::fromUtf8(name.host));
        QVERIFY2(ace.startsWith("xn--") || ace.contains(".xn--"), ace.constData());
        hosts += "127.0.0.1 " + ace + '\n';
    }
    QFile file(m_hostsFile);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(hosts), hosts.size());
}

void HostNamesTest::aNameInOtherLettersConnectsAndCarriesBytes_data()
{
    QTest::addColumn<QString>("host");
    for (const Name &name : kNames)
        QTest::newRow(name.rowName) << QString::fromUtf8(name.host);
}

void HostNamesTest::aNameInOtherLettersConnectsAndCarriesBytes()
{
    QFETCH(QString, host);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("tcp://%1:%2").arg(host).arg(server.serverPort());

    test::TempStore temp;
    settings::SettingsStore store;
    port::SerialLink link(store);
    QSignalSpy failed(&link, &port::SerialLink::openFailed);
    QVERIFY(failed.isValid());
    link.openDevicePath(address);
    // The line's own limit bounds the wait: it connects, or fails with a why-line.
    QVERIFY2(link.waitUntilOpened(), qPrintable(link.openFailure()));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(link.lineName(), address);

    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> projector(server.nextPendingConnection());
    QVERIFY(projector);
    QCOMPARE(projector->peerAddress(), QHostAddress(QHostAddress::LocalHost));

    // The panel's frame reaches the projector, and its answer comes back.
    QVERIFY(link.write("POWR????\r"));
    QCOMPARE(readFrom(*projector, 9), QByteArray("POWR????\r"));
    QCOMPARE(projector->write("   1\r"), 5);
    QVERIFY(projector->flush());
    QByteArray answer;
    QTRY_VERIFY((answer += link.readAll()).size() >= 5);
    QCOMPARE(answer, QByteArray("   1\r"));
    link.close();
}

QTEST_GUILESS_MAIN(HostNamesTest)
#include "tst_hostnames.moc"
