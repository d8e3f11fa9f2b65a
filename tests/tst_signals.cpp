#include "port/devicecheck.h"
#include "port/seriallink.h"
#include "projectorend.h"
#include "settings/settingsstore.h"
#include "store.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace orvel;

// The panel program, started on a pseudo-terminal and ended by a signal: what it leaves
// behind on the port, and whether the next start can open it.
class SignalsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsAsEndDoes_data();
    void endsAsEndDoes();
    void endsWhileAStoredNetworkPortOpens();
};

namespace {

// A descriptor of the program's side of the pseudo-terminal, to read its state.
struct Terminal
{
    explicit Terminal(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY))
    {
    }
    ~Terminal()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool exclusive() const
    {
        int on = 0;
        return ::ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
    }
    speed_t speed() const
    {
        termios line{};
        ::tcgetattr(fd, &line);
        return cfgetospeed(&line);
    }
    bool lockedByAnother() const
    {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
            return false;
        }
        return true;
    }
    int fd;
};

// The panel program on the offscreen platform, with its settings store in `folder`.
void startPanel(QProcess &panel, const QString &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder);
    panel.setProcessEnvironment(environment);
    panel.setStandardOutputFile(QProcess::nullDevice());
    panel.setStandardErrorFile(QProcess::nullDevice());
    panel.start(QStringLiteral(ORVEL_PANEL), {});
}

} // namespace

void SignalsTest::endsAsEndDoes_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGKILL") << SIGKILL;
}

void SignalsTest::endsAsEndDoes()
{
    QFETCH(int, signalNumber);
    test::TempStore temp;
    test::ProjectorEnd projector;
    QVERIFY(projector.isValid());
    temp.set(QStringLiteral("Ports/COM1"), projector.devicePath());
    temp.set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    const Terminal terminal(projector.devicePath());
    QVERIFY(terminal.fd >= 0);
    const speed_t speedBefore = terminal.speed();
    QVERIFY(speedBefore != B9600);
    const QString lockFile = QStringLiteral("/var/lock/") + port::lockFileName(projector.devicePath());

    QProcess panel;
    startPanel(panel, temp.folder());
    QVERIFY(panel.waitForStarted());
    const auto lockHolder = [&] {
        QFile lock(lockFile);
        return lock.open(QIODevice::ReadOnly) ? lock.readLine().trimmed().toLongLong() : 0;
    };
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(), panel.processId(), 30000);
    QTRY_COMPARE(terminal.speed(), speed_t(B9600));
    // The advisory lock comes a moment after the lock file and the line settings.
    QTRY_VERIFY(terminal.lockedByAnother());
    QVERIFY(!terminal.exclusive()); // held by its locks, not by the terminal's exclusive mode

    ::kill(pid_t(panel.processId()), signalNumber);
    QVERIFY(panel.waitForFinished(30000));
    if (signalNumber == SIGKILL) {
        QCOMPARE(panel.exitStatus(), QProcess::CrashExit);
    } else {
        // Ended by its own steps: the port closed, its lock removed, the line as it was found.
        QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(panel.exitCode(), 128 + signalNumber);
        QVERIFY(!QFile::exists(lockFile));
        QCOMPARE(terminal.speed(), speedBefore);
    }
    QVERIFY(!terminal.exclusive());
    QVERIFY(!terminal.lockedByAnother());

    // The next start opens the port, a killed panel's lock being that of a process that is gone.
    settings::SettingsStore store;
    port::SerialLink next(store);
    next.setPortNumber(1);
    QVERIFY2(next.open(), qPrintable(next.openFailure()));
    next.close();
}

void SignalsTest::endsWhileAStoredNetworkPortOpens()
{
    // A server that takes the connection and never answers the Telnet negotiation: the
    // panel starts, its port connecting, and a SIGTERM then ends it at once, not after
    // the time limit of the open, nor never.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    test::TempStore temp;
    temp.set(QStringLiteral("Ports/COM1"), QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort()));
    temp.set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));

    QProcess panel;
    startPanel(panel, temp.folder());
    QVERIFY(panel.waitForStarted());
    QTRY_VERIFY(silent.hasPendingConnections()); // it is connecting now
    QTest::qWait(300);
    ::kill(pid_t(panel.processId()), SIGTERM);
    QVERIFY(panel.waitForFinished(2000));
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.exitCode(), 128 + SIGTERM);
}

QTEST_GUILESS_MAIN(SignalsTest)
#include "tst_signals.moc"
