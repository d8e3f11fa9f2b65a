/*
 * Drives SerialLink, the object that opens, reads, writes and closes a numbered port, against a
 * pseudo-terminal whose far end, ProjectorEnd, plays the projector. Settings in a TempStore choose
 * the device for a port number; port 1 reaches the far end's terminal unless a case sets
 * Ports/COM1. The cases cover line settings and byte transparency, each reason an open is refused
 * and its text, and the lock files of other processes. They also cover a far end that stops
 * reading, the loss of a device, and the watch that reopens a device when its name comes back.
 * init builds a new LinkOnPty for every test and cleanup destroys it, so the three raw pointers
 * are valid only in between.
 */
#include "linkfixture.h"
#include "port/devicecheck.h"
#include "port/serialdevices.h"

#include <QDir>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace orvel;

namespace {

// The inotify instances this process holds: a user may have only 128 of them (by default).
int inotifyInstances()
{
    // Each entry in /proc/self/fd is a link to what the descriptor refers to; inotify instances
    // read as "anon_inode:inotify".
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed because these entries link to sockets, pipes and anonymous inodes,
    // not to regular files.
    for (const QString &name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // readlink writes no terminating zero; the zeroed buffer and the size minus one keep the
        // string terminated for the comparison.
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(name));
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 &&
            std::string_view(target) == "anon_inode:inotify")
            ++count;
    }
    return count;
}

// CPU time used by all threads of this process, in milliseconds; for example 2 s and 500000000 ns
// give 2500.
qint64 processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

class SerialLinkTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void opensWithTheLineSettings();
    void reopensWhileTheDrainClockStillHoldsTheDescriptor();
    void passesEveryByteUntranslated();
    void notifiesForASingleCharacter();
    void failsToOpen_data();
    void failsToOpen();
    void refusesTerminalsThatAreNoSerialPort_data();
    void refusesTerminalsThatAreNoSerialPort();
    void saysWhatIsWrongWithADeviceName_data();
    void saysWhatIsWrongWithADeviceName();
    void keepsTheLockOfALiveProcess_data();
    void keepsTheLockOfALiveProcess();
    void theMenuAndTheWhyLineNameOneHolder_data();
    void theMenuAndTheWhyLineNameOneHolder();
    void aFifoUnderALockFileNameHoldsNothingUp_data();
    void aFifoUnderALockFileNameHoldsNothingUp();
    void aLineThatStopsReadingIsNoLoss_data();
    void aLineThatStopsReadingIsNoLoss();
    void closesAVanishedPortOnceAndGoesIdle();
    void writeWhileClosedIsHarmless();
    void reopensTheDeviceThatComesBack_data();
    void reopensTheDeviceThatComesBack();
    void doesNotWaitForAPseudoTerminalByItsNumber();
    void anOpenOrCloseEndsTheWatch();
    void onlyAWatchHoldsAFileSystemWatch();

private:
    // COM1 stored as `path`, a link to a projector's device; opened, then the device pulled
    // out with its link: the port has been lost and watches for the name to come back.
    void openAndPullLinkedDevice(const QString &path);

    // Owns the far end, the settings store and the link for one test; the members below point into
    // it.
    std::unique_ptr<test::LinkOnPty> m_fixture;
    test::TempStore *m_temp = nullptr;
    test::ProjectorEnd *m_projector = nullptr;
    port::SerialLink *m_link = nullptr;
};

void SerialLinkTest::init()
{
    m_fixture = std::make_unique<test::LinkOnPty>();
    // The whole test stops if the pseudo-terminal could not be made.
    QVERIFY(m_fixture->projector.isValid());
    m_temp = &m_fixture->temp;
    m_projector = &m_fixture->projector;
    m_link = &m_fixture->link;
}

void SerialLinkTest::cleanup()
{
    // Destroying the fixture after each test leaves no open descriptor, lock or watch for the next
    // one.
    m_fixture.reset();
}

void SerialLinkTest::opensWithTheLineSettings()
{
    // 9600 baud, no parity, 8 data bits, 1 stop bit.
    QVERIFY(m_link->setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(m_link->open());
    QVERIFY(m_link->isOpen());
    QCOMPARE(m_link->device(), m_projector->devicePath());

    // Both ends of a pseudo-terminal share the line settings the program chose.
    termios line{};
    QCOMPARE(tcgetattr(m_projector->fd(), &line), 0);
    QCOMPARE(cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    // Raw mode on both sides: no parity, no second stop bit, no hardware or software flow control,
    // no carriage-return or newline translation on input and no output processing.
    QCOMPARE(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), tcflag_t(0));
    QCOMPARE(line.c_oflag & OPOST, tcflag_t(0));

    m_link->close();
    QVERIFY(!m_link->isOpen());
}

void SerialLinkTest::passesEveryByteUntranslated()
{
    QVERIFY(m_link->open());
    // Every byte value from 0 to 255, once each, so any translation or dropped byte shows up in
    // the comparison.
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);

    QVERIFY(m_link->write(all));
    QCOMPARE(m_projector->read(all.size()), all);

    QByteArray received;
    // Received data is collected only on receive events, and QTRY_COMPARE waits because it may
    // arrive in several pieces.
    connect(m_link, &port::SerialLink::comm, this, [&](int code) {
        if (code == port::SerialLink::kReceiveEvent)
            received += m_link->readAll();
    });
    QVERIFY(m_projector->write(all));
    QTRY_COMPARE(received, all);
}

void SerialLinkTest::notifiesForASingleCharacter()
{
    QVERIFY(m_link->open());
    QSignalSpy comm(m_link, &port::SerialLink::comm);
    QVERIFY(comm.isValid());
    QVERIFY(m_projector->write(QByteArray("\x06")));
    // A single byte is enough to raise comm; the first emission must carry code 2.
    QTRY_VERIFY(!comm.isEmpty());
    QCOMPARE(comm.first().first().toInt(), 2);
    QCOMPARE(m_link->readAll(), QByteArray("\x06"));
}

void SerialLinkTest::failsToOpen_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("holdIt");
    QTest::addColumn<QString>("reason");

    // This row sets COM2 to a path that does not exist.
    QTest::newRow("no such device") << 2 << "/dev/orvel-no-such-device" << false << "no such device";
    // Row 1 keeps its default device, which another QSerialPort opens first.
    QTest::newRow("held by another program") << 1 << QString() << true << "held by another program";
    // Rows 0 and 16 are refused as port numbers, while 1 and 2 are accepted elsewhere in these
    // tests.
    QTest::newRow("number 0") << 0 << QString() << false << "not a port number";
    QTest::newRow("number 16") << 16 << QString() << false << "not a port number";
}

void SerialLinkTest::failsToOpen()
{
    QFETCH(int, number);
    QFETCH(QString, device);
    QFETCH(bool, holdIt);
    QFETCH(QString, reason);

    if (!device.isEmpty())
        m_temp->set(QStringLiteral("Ports/COM%1").arg(number), device);
    // Constructed for every row but opened only when holdIt is set.
    QSerialPort other(m_projector->devicePath());
    if (holdIt)
        QVERIFY(other.open(QIODevice::ReadWrite));

    m_link->setPortNumber(qint16(number));
    // Each case must fail without leaving the link open, and the reason text must contain the
    // row's phrase.
    QVERIFY(!m_link->open());
    QVERIFY(!m_link->isOpen());
    QVERIFY2(m_link->openFailure().contains(reason), qPrintable(m_link->openFailure()));
}

void SerialLinkTest::refusesTerminalsThatAreNoSerialPort_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<QString>("reason");

    QTest::newRow("own terminal") << "/dev/tty" << false << "the panel's own terminal";
    QTest::newRow("console") << "/dev/console" << false << "the system console";
    QTest::newRow("multiplexer") << "/dev/ptmx" << false << "pseudo-terminal multiplexer";
    QTest::newRow("multiplexer in pts") << "/dev/pts/ptmx" << false << "pseudo-terminal multiplexer";
    QTest::newRow("virtual console 0") << "/dev/tty0" << false << "a virtual console";
    QTest::newRow("virtual console 1") << "/dev/tty1" << false << "a virtual console";
    // Through a link, /dev/tty is reported as a link to it, while the console row still reports
    // the system console.
    QTest::newRow("link to own terminal") << "/dev/tty" << true << "a link to /dev/tty";
    QTest::newRow("link to console") << "/dev/console" << true << "the system console";
    // The empty device row makes the link's device the terminal on standard input.
    QTest::newRow("terminal started from") << QString() << false << "the terminal the panel was started from";
}

void SerialLinkTest::refusesTerminalsThatAreNoSerialPort()
{
    QFETCH(QString, device);
    QFETCH(bool, throughLink);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    QString path = device;
    if (throughLink) {
        // For link rows, the port is given the link's path, so the refusal must see through the
        // link to its target.
        path = folder.path() + QStringLiteral("/adapter");
        QVERIFY(QFile::link(device, path));
    }
    // The panel started from a terminal: its standard input is that terminal.
    int savedInput = -1;
    int terminal = -1;
    if (device.isEmpty()) {
        path = m_projector->devicePath();
        // O_NOCTTY keeps this test from taking the pseudo-terminal as its controlling terminal
        // when it opens it.
        terminal = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(terminal >= 0);
        // Standard input is saved first, then replaced by the far end's terminal, so that the
        // link's device is the terminal the panel was started from.
        savedInput = ::dup(0);
        QVERIFY(::dup2(terminal, 0) == 0);
    }
    // Restores standard input and closes both descriptors on every exit, including an early return
    // from a failed check.
    const auto restoreInput = qScopeGuard([&] {
        if (savedInput >= 0) {
            ::dup2(savedInput, 0);
            ::close(savedInput);
        }
        if (terminal >= 0)
            ::close(terminal);
    });

    m_temp->set(QStringLiteral("Ports/COM2"), path);
    m_link->setPortNumber(2);
    QVERIFY(!m_link->open());
    QVERIFY(!m_link->isOpen());
    // The failure text begins with the path as configured, which for link rows is the link rather
    // than its target.
    QVERIFY2(m_link->openFailure().startsWith(path), qPrintable(m_link->openFailure()));
    QVERIFY2(m_link->openFailure().contains(reason), qPrintable(m_link->openFailure()));
}

void SerialLinkTest::saysWhatIsWrongWithADeviceName_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("folder") << "folder"
                            << "a folder, not a serial device";
    QTest::newRow("fifo") << "fifo"
                          << "a named pipe (FIFO), not a serial device";
    QTest::newRow("regular file") << "file"
                                  << "a regular file, not a serial device";
    QTest::newRow("link to a file") << "link to file"
                                    << "a regular file, not a serial device";
    QTest::newRow("not a terminal") << "/dev/null"
                                    << "a character device of the kind \"mem\"";
    QTest::newRow("10 KB name") << "long"
                                << "the name is too long to be a device (10240 characters)";
}

void SerialLinkTest::saysWhatIsWrongWithADeviceName()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    QString path = folder.path() + QStringLiteral("/device");
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind.startsWith(QLatin1String("link")) || kind == QLatin1String("file")) {
        // Both the file and a link to it are made. The "file" row then uses the file itself, while
        // the "link to file" row keeps the link, and both must be reported as a regular file.
        QFile file(folder.path() + QStringLiteral("/file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(file.fileName(), path));
        if (kind == QLatin1String("file"))
            path = file.fileName();
    } else if (kind == QLatin1String("long")) {
        // "/dev/" is 5 characters and 10235 more make 10240, the count the reason must state.
        path = QStringLiteral("/dev/") + QString(10240 - 5, u'x');
    } else {
        path = kind;
    }
    m_temp->set(QStringLiteral("Ports/COM2"), path);
    m_link->setPortNumber(2);
    // The test runs on the calling thread, so an open that blocked on the FIFO would hang it.
    QVERIFY(!m_link->open()); // a FIFO without a reader must not hang the open
    QVERIFY(!m_link->isOpen());
    QVERIFY2(m_link->openFailure().contains(reason), qPrintable(m_link->openFailure()));
    // Even for the 10240-character name the text stays under 200 characters.
    QVERIFY(m_link->openFailure().size() < 200);
}

void SerialLinkTest::keepsTheLockOfALiveProcess_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("alive");

    QTest::newRow("device named directly") << false << true;
    QTest::newRow("device named by a link") << true << true;
    QTest::newRow("lock of a process that ended") << false << false;
}

void SerialLinkTest::keepsTheLockOfALiveProcess()
{
    QFETCH(bool, throughLink);
    QFETCH(bool, alive);

    // Another program holds the terminal with a traditional lock file: its pid in ASCII.
    QProcess holder;
    // QProcess starts sleep as an external program found on the search path.
    holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(holder.waitForStarted());
    const qint64 pid = holder.processId();
    // For the stale row the process is killed and reaped before the lock is written, so the pid in
    // the lock belongs to no live process.
    if (!alive) {
        holder.kill();
        QVERIFY(holder.waitForFinished());
    }
    const auto stopHolder = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });
    // The canonical path resolves links, so the lock is named after the real device.
    const QString device = QFileInfo(m_projector->devicePath()).canonicalFilePath();
    QFile lock(QStringLiteral("/var/lock/") + port::lockFileName(device));
    // The lock is written in /var/lock, and the check fails, not skips, where that folder cannot
    // be written.
    QVERIFY2(lock.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(lock.fileName()));
    // The traditional ASCII form: the pid right-justified to 10 characters, then a newline.
    lock.write(QByteArray::number(pid).rightJustified(10, ' ') + '\n');
    lock.close();
    // Declared after stopHolder, so on exit the lock file is removed before the process is killed.
    const auto removeLock = qScopeGuard([&] { QFile::remove(lock.fileName()); });

    QTemporaryDir folder;
    if (throughLink) {
        const QString path = folder.path() + QStringLiteral("/usb-adapter-port0");
        QVERIFY(QFile::link(device, path));
        m_temp->set(QStringLiteral("Ports/COM1"), path);
    }

    if (!alive) {
        // A lock left by an ended process must not stop the open.
        QVERIFY2(m_link->open(), qPrintable(m_link->openFailure()));
        m_link->close();
        return;
    }
    QVERIFY(!m_link->open());
    QVERIFY(!m_link->isOpen());
    const QString why = m_link->openFailure();
    QVERIFY2(why.contains(QStringLiteral("held by another program, sleep (process %1").arg(pid)),
             qPrintable(why));
    // A live process's lock must be left in place with its pid intact.
    QVERIFY(lock.exists());
    QCOMPARE(lock.open(QIODevice::ReadOnly) ? lock.readAll().trimmed().toLongLong() : 0, pid);
}

void SerialLinkTest::theMenuAndTheWhyLineNameOneHolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("underTheLinksName");
    QTest::addColumn<bool>("alive");

    // Every folder where lock files are looked for that this system has and lets the test
    // write, once (/var/lock is often a link to /run/lock).
    QStringList seen;
    // A folder that is not a directory or cannot be written is skipped. So is a second name for a
    // folder already seen, compared by canonical path.
    for (const QString &folder : port::systemLockFolders()) {
        const QFileInfo info(folder);
        if (!info.isDir() || !info.isWritable() || seen.contains(info.canonicalFilePath()))
            continue;
        seen << info.canonicalFilePath();
        const QByteArray in = folder.toUtf8();
        // Three rows per folder: a live lock under the device's name, a live lock under the link's
        // name, and a stale one under the link's name.
        QTest::newRow(in + ", the device's name") << folder << false << true;
        QTest::newRow(in + ", the link's name") << folder << true << true;
        QTest::newRow(in + ", the link's name, stale") << folder << true << false;
    }
}

void SerialLinkTest::theMenuAndTheWhyLineNameOneHolder()
{
    QFETCH(QString, folder);
    QFETCH(bool, underTheLinksName);
    QFETCH(bool, alive);

    QProcess holder;
    holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(holder.waitForStarted());
    const qint64 pid = holder.processId();
    const auto stopHolder = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });
    if (!alive) {
        holder.kill();
        QVERIFY(holder.waitForFinished());
    }

    // The device as the menu lists it: by a stable link, named as a maker names its adapters.
    QTemporaryDir links;
    QVERIFY(QDir(links.path()).mkdir(QStringLiteral("by-id")));
    // The link name includes this test process's pid, so it differs between test processes.
    const QString linkName =
        QStringLiteral("usb-Maker_UART_%1-if00-port0").arg(QCoreApplication::applicationPid());
    const QString path = links.path() + QStringLiteral("/by-id/") + linkName;
    const QString device = QFileInfo(m_projector->devicePath()).canonicalFilePath();
    QVERIFY(QFile::link(device, path));
    m_temp->set(QStringLiteral("Ports/COM1"), path);

    // The other program's lock: the traditional form, its pid in ASCII; by the link, the
    // lock bears the link's file name.
    QFile lock(folder + u'/' +
               (underTheLinksName ? QStringLiteral("LCK..") + linkName : port::lockFileName(device)));
    QVERIFY2(lock.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(lock.fileName()));
    lock.write(QByteArray::number(pid).rightJustified(10, ' ') + '\n');
    lock.close();
    const auto removeLock = qScopeGuard([&] { QFile::remove(lock.fileName()); });

    // Only the path is passed, so the holder must be found without being told which folder holds
    // the lock.
    const QString menu = port::portHolder(path);
    // The open result and its failure text are read before close.
    const bool opened = m_link->open();
    const QString why = m_link->openFailure();
    m_link->close();
    if (!alive) {
        // A lock whose process has ended names nobody in the menu and does not stop the open.
        QCOMPARE(menu, QString());
        QVERIFY2(opened, qPrintable(why));
        return;
    }
    QCOMPARE(menu, QStringLiteral("sleep (process %1)").arg(pid));
    QVERIFY(!opened);
    // The why-line wraps the same "sleep (process N)" text the menu shows, and adds the lock
    // file's path.
    QCOMPARE(why, QStringLiteral("%1: held by another program, sleep (process %2; lock file %3)")
                      .arg(path)
                      .arg(pid)
                      .arg(lock.fileName()));
}

void SerialLinkTest::aFifoUnderALockFileNameHoldsNothingUp_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("opens");

    // Anyone may leave a FIFO under a device's lock file name in /tmp, which the panel reads
    // for other programs' locks; in the port's own lock folder it stops the port's lock.
    QTest::newRow("in /tmp") << QStringLiteral("/tmp") << true;
    QTest::newRow("where the port takes its lock") << QStringLiteral("/var/lock") << false;
}

void SerialLinkTest::aFifoUnderALockFileNameHoldsNothingUp()
{
    QFETCH(QString, folder);
    QFETCH(bool, opens);
    // The port takes its own lock in /var/lock, so the second row means nothing where that folder
    // cannot be written.
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable())
        QSKIP("the port takes its lock in /var/lock only where that can be written (as root)");

    const QString device = QFileInfo(m_projector->devicePath()).canonicalFilePath();
    const QString fifo = folder + u'/' + port::lockFileName(device);
    // Removes a file left under this name, since mkfifo fails on an existing path.
    QFile::remove(fifo);
    QVERIFY2(::mkfifo(QFile::encodeName(fifo).constData(), 0666) == 0, qPrintable(fifo));
    const auto removeFifo = qScopeGuard([&] { QFile::remove(fifo); });
    // Should the open wait on the FIFO, a writer comes after 3 s and lets it go, and the
    // test sees how long it took rather than hanging.
    std::atomic<bool> done{false};
    // Polls done every 10 ms for up to 300 rounds, about 3 s. Then it opens the FIFO for writing
    // so that a read open blocked on it returns.
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !done; ++i)
            QThread::msleep(10);
        if (!done) {
            // With O_NONBLOCK, a write-only open of a FIFO that has no reader fails at once
            // instead of waiting, so the watchdog never blocks.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
    });
    QElapsedTimer clock;
    clock.start();
    const bool opened = m_link->open();
    done = true;
    watchdog.join();
    // An open released by the watchdog would take about 3000 ms, so this shows a wait instead of a
    // hung test.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(opened, opens);
    if (!opens)
        QVERIFY2(m_link->openFailure().contains(fifo + QStringLiteral(" is not a regular file")),
                 qPrintable(m_link->openFailure()));
    m_link->close();
}

void SerialLinkTest::aLineThatStopsReadingIsNoLoss_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("device named directly") << false;
    QTest::newRow("device named by a link") << true;
}

void SerialLinkTest::aLineThatStopsReadingIsNoLoss()
{
    QFETCH(bool, throughLink);
    QTemporaryDir folder;
    if (throughLink) {
        const QString path = folder.path() + QStringLiteral("/usb-adapter-port0");
        QVERIFY(m_projector->linkAs(path));
        m_temp->set(QStringLiteral("Ports/COM1"), path);
    }
    QVERIFY(m_link->open());
    QSignalSpy lost(m_link, &port::SerialLink::portLost);
    QSignalSpy returned(m_link, &port::SerialLink::portReturned);
    QSignalSpy stalled(m_link, &port::SerialLink::lineStalled);
    QVERIFY(stalled.isValid());

    // The far end reads nothing: frames go out until the line's buffer is full, then queue,
    // then are refused whole while the queue is full.
    const QByteArray frame("POWR????\r");
    QByteArray taken;
    int refused = 0;
    QElapsedTimer clock;
    clock.start();
    // Writing stops once the line is stalled and at least 10 frames were refused, or after 20 s.
    for (int i = 0; !(m_link->isStalled() && refused >= 10) && clock.elapsed() < 20000; ++i) {
        const QByteArray numbered = QByteArray::number(i).rightJustified(8, '0') + '\r';
        if (m_link->write(numbered))
            taken += numbered;
        else
            ++refused;
        // A short wait every 64 writes lets the event loop pass queued output to the terminal.
        if (i % 64 == 0)
            QTest::qWait(1);
    }
    QVERIFY(m_link->isOpen());
    QVERIFY(m_link->isStalled());
    // lineStalled is raised once, carrying true, however many writes follow.
    QCOMPARE(stalled.size(), 1);
    QCOMPARE(stalled.first().first().toBool(), true);
    QVERIFY(m_link->queuedBytes() > 0);
    QVERIFY(m_link->queuedBytes() <= port::SerialLink::kOutputQueueLimit);
    QCOMPARE(m_link->refusedBytes(), qint64(refused) * frame.size());
    // A stalled line must not be reported as a lost or returned port, even after 200 ms.
    QTest::qWait(200);
    QCOMPARE(lost.size(), 0);
    QCOMPARE(returned.size(), 0);

    // The far end reads again: every frame taken arrives, in order, and the line is no longer stalled.
    QByteArray arrived;
    // The output is read in slices until at least as many bytes have arrived as were accepted, for
    // up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT((arrived += m_projector->readFor(50)).size() >= taken.size(), 10000);
    // Exactly the accepted frames arrive in order, so a refused frame was never partly sent.
    QCOMPARE(arrived, taken);
    QTRY_VERIFY(!m_link->isStalled());
    // Draining the queue raises lineStalled a second time, carrying false.
    QCOMPARE(stalled.size(), 2);
    QCOMPARE(stalled.last().first().toBool(), false);
    QCOMPARE(m_link->queuedBytes(), 0);
    QVERIFY(m_link->write(frame));
    QCOMPARE(m_projector->read(frame.size()), frame);
    QCOMPARE(lost.size(), 0);
}

void SerialLinkTest::closesAVanishedPortOnceAndGoesIdle()
{
    QVERIFY(m_link->open());
    QSignalSpy lost(m_link, &port::SerialLink::portLost);
    QVERIFY(lost.isValid());

    // Closing the far end makes the link's terminal fail as if the device were unplugged.
    m_projector->close();
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(!m_link->isOpen());
    // portLost carries the device path of the port that was lost.
    QCOMPARE(lost.first().first().toString(), m_link->device());

    // A port left open would report its error in a tight loop; closed, the program idles.
    const qint64 before = processCpuMs();
    // Less than 100 ms of CPU in 500 ms of waiting, and still a single loss.
    QTest::qWait(500);
    const qint64 used = processCpuMs() - before;
    QVERIFY2(used < 100, qPrintable(QStringLiteral("%1 ms of CPU in 500 ms after the loss").arg(used)));
    QCOMPARE(lost.size(), 1);
}

void SerialLinkTest::writeWhileClosedIsHarmless()
{
    QVERIFY(!m_link->isOpen());
    // A write on a closed link is refused, reading gives nothing, and a second close is accepted.
    QVERIFY(!m_link->write(QByteArray("POWR????\r")));
    QVERIFY(m_link->readAll().isEmpty());
    m_link->close();
    QVERIFY(!m_link->isOpen());
}

void SerialLinkTest::reopensTheDeviceThatComesBack_data()
{
    QTest::addColumn<bool>("folderGoesToo");
    QTest::newRow("a link in a folder that stays") << false;
    QTest::newRow("a link in a folder that goes with the last adapter") << true;
}

void SerialLinkTest::reopensTheDeviceThatComesBack()
{
    QFETCH(bool, folderGoesToo);
    QTemporaryDir root;
    // In the second row the link sits in serial/by-id, and the whole serial folder is removed with
    // it, so the watch must also see its folder come back.
    const QString folder = root.path() + (folderGoesToo ? QStringLiteral("/serial/by-id") : QString());
    const QString path = folder + QStringLiteral("/usb-adapter-port0");
    QVERIFY(QDir().mkpath(folder));
    auto first = std::make_unique<test::ProjectorEnd>();
    // linkAs places a link at path to this far end's terminal.
    QVERIFY(first->linkAs(path));
    m_temp->set(QStringLiteral("Ports/COM1"), path);
    QVERIFY(m_link->open());
    QSignalSpy lost(m_link, &port::SerialLink::portLost);
    QSignalSpy returned(m_link, &port::SerialLink::portReturned);

    first->close(); // pulled: the link goes with it
    if (folderGoesToo)
        QVERIFY(QDir(root.path() + QStringLiteral("/serial")).removeRecursively());
    QTRY_COMPARE(lost.size(), 1);
    // The device was named through a link, so losing it starts a watch for the name.
    QVERIFY(m_link->isWatching());

    // Waiting costs nothing.
    const qint64 before = processCpuMs();
    QTest::qWait(500);
    const qint64 used = processCpuMs() - before;
    // The watch waits on file-system events rather than polling, so 500 ms must cost under 50 ms
    // of CPU.
    QVERIFY2(used < 50, qPrintable(QStringLiteral("%1 ms of CPU in 500 ms of waiting").arg(used)));
    QVERIFY(!m_link->isOpen());

    // Plugged in again, perhaps on another terminal, under the same name.
    QVERIFY(QDir().mkpath(folder));
    test::ProjectorEnd second;
    // The new far end may be a different pseudo-terminal, reached under the same link name.
    QVERIFY(second.linkAs(path));
    QTRY_COMPARE(returned.size(), 1);
    // portReturned carries the configured link path, not the new terminal's name.
    QCOMPARE(returned.first().first().toString(), path);
    QVERIFY(m_link->isOpen());
    // The reopen ends the watch.
    QVERIFY(!m_link->isWatching());
    QVERIFY(m_link->write("POWR????\r"));
    QCOMPARE(second.read(9), QByteArray("POWR????\r"));
    termios line{};
    QCOMPARE(tcgetattr(second.fd(), &line), 0);
    // The reopened line gets the same 9600, 8-bit settings as the first.
    QCOMPARE(cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
}

void SerialLinkTest::doesNotWaitForAPseudoTerminalByItsNumber()
{
    // By default the link's device is a /dev/pts name, and losing it must start no watch.
    QVERIFY(m_link->device().startsWith(QLatin1String("/dev/pts/")));
    QVERIFY(m_link->open());
    QSignalSpy lost(m_link, &port::SerialLink::portLost);
    m_projector->close();
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(!m_link->isWatching());
}

void SerialLinkTest::openAndPullLinkedDevice(const QString &path)
{
    // The far end lives only in this helper, and it is closed before the helper returns.
    auto end = std::make_unique<test::ProjectorEnd>();
    QVERIFY(end->linkAs(path));
    m_temp->set(QStringLiteral("Ports/COM1"), path);
    QVERIFY(m_link->open());
    QSignalSpy lost(m_link, &port::SerialLink::portLost);
    end->close();
    // A failed check here returns only from the helper, so callers test currentTestFailed before
    // going on.
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(m_link->isWatching());
}

void SerialLinkTest::anOpenOrCloseEndsTheWatch()
{
    QTemporaryDir root;
    const QString path = root.path() + QStringLiteral("/adapter");
    openAndPullLinkedDevice(path);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy stopped(m_link, &port::SerialLink::watchStopped);

    // Closing while watching ends the watch and emits watchStopped once.
    m_link->close(); // as COM does
    QCOMPARE(stopped.size(), 1);
    QVERIFY(!m_link->isWatching());
    test::ProjectorEnd second;
    QVERIFY(second.linkAs(path));
    // The device returns under the watched name, yet the link must stay closed after 300 ms.
    QTest::qWait(300);
    QVERIFY(!m_link->isOpen());
}

void SerialLinkTest::onlyAWatchHoldsAFileSystemWatch()
{
    // Hundreds of links (a fleet's) never watching for a lost device hold no inotify instance:
    // more of them than the system allows one user would leave none for the watches that matter.
    const int before = inotifyInstances();
    {
        std::vector<std::unique_ptr<port::SerialLink>> links;
        // 200 links on the fixture's store, none of them watching.
        for (int i = 0; i < 200; ++i)
            links.push_back(std::make_unique<port::SerialLink>(m_fixture->store));
        QCOMPARE(inotifyInstances(), before);
    }

    // A watch holds one while it lasts, and gives it back when it ends.
    QTemporaryDir root;
    const QString path = root.path() + QStringLiteral("/adapter");
    openAndPullLinkedDevice(path);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy returned(m_link, &port::SerialLink::portReturned);
    // While the watch lasts, the process holds exactly one more inotify instance.
    QCOMPARE(inotifyInstances(), before + 1);
    test::ProjectorEnd second;
    QVERIFY(second.linkAs(path));
    QTRY_COMPARE(returned.size(), 1);
    // Retried because the instance may be released only after the reopen is handled.
    QTRY_COMPARE(inotifyInstances(), before);
}

void SerialLinkTest::reopensWhileTheDrainClockStillHoldsTheDescriptor()
{
    // The drain clock waits on a duplicate of the port's descriptor (for as long as a stalled
    // line takes); the advisory lock belongs to the open file that the duplicate keeps open.
    QVERIFY2(m_link->open(), qPrintable(m_link->openFailure()));
    QCOMPARE(m_link->lineSettings(), QStringLiteral("9600,N,8,1"));
    // A duplicate of the descriptor keeps the open file, and the advisory lock that belongs to it,
    // alive after close.
    const int waiting = ::dup(m_link->drainDescriptor());
    QVERIFY(waiting >= 0);
    m_link->close();
    // After close the link has no drain descriptor of its own.
    QCOMPARE(m_link->drainDescriptor(), -1);
    // The open must succeed although the old open file is still held through the duplicate.
    const bool reopened = m_link->open();
    const QString why = m_link->openFailure();
    ::close(waiting);
    // The duplicate is closed before the check, so a failing check does not leave it open.
    QVERIFY2(reopened, qPrintable(why));
}

QTEST_GUILESS_MAIN(SerialLinkTest)
#include "tst_seriallink.moc"
