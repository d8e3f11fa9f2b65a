/*
 * Checks the port module's device listing and lock reading against a fresh temporary folder for
 * each test function. joinSerialDevices takes the enumerated ports, each given as path,
 * manufacturer, product and serial, together with the folders that hold stable-name links, and
 * returns them merged, ordered and described. SerialDeviceList asks a source callback for the
 * ports each time it reports them. portHolder and deviceHolder look through lock folders and name
 * the process holding a device. Each case builds its files and links with the helpers first, then
 * calls the function under test, then compares exact strings or order.
 */
#include "port/serialdevices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace orvel;

// The devices live in a folder of the test's own: plain files stand in for the
// device nodes, links in by-id and by-path folders for the system's stable names.
class SerialDevicesTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void stableNamesComeFirst();
    void theFirstFolderNamesIt();
    void describesWhatTheSystemSays_data();
    void describesWhatTheSystemSays();
    void aPortListedTwiceOrNamelessIsOneOrNone();
    void listsWhatIsPresentForAMissingDevice();
    void namesTheHolderFromItsLock_data();
    void namesTheHolderFromItsLock();
    void aHoldersNameIsPrintableText();

private:
    QString device(const QString &name);
    void link(const QString &folder, const QString &name, const QString &target);
    // The name may hold slashes to reach into a subfolder, for example "by-id/usb-X-if00-port0";
    // the result always lies inside the current test's temporary folder.
    QString folder(const QString &name) const { return m_dir->path() + u'/' + name; }

    // Replaced by init before every test function; the QTemporaryDir it held is destroyed with it,
    // which removes its files by default.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void SerialDevicesTest::init()
{
    // Because the previous folder is removed here, no device or link made by one case can be found
    // by the next.
    m_dir = std::make_unique<QTemporaryDir>();
    // A failure here stops the test function before it runs, so no case works outside a valid
    // folder.
    QVERIFY(m_dir->isValid());
}

QString SerialDevicesTest::device(const QString &name)
{
    // The file is created empty and closed again when file goes out of scope; only its path
    // matters to the code under test.
    const QString path = folder(name);
    QFile file(path);
    // An empty path is returned when the file cannot be made.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    return path;
}

void SerialDevicesTest::link(const QString &linkFolder, const QString &name, const QString &target)
{
    // mkpath also succeeds when the folder already exists, so several links can share one by-id
    // folder.
    QDir().mkpath(folder(linkFolder));
    // The target is an absolute path, so the link resolves wherever it sits. A failing QVERIFY
    // returns only from this helper, but the test is already marked failed.
    QVERIFY(QFile::link(target, folder(linkFolder) + u'/' + name));
}

// The ports go in as USB0, S10, USB1, S2. Only USB1 has a link, and it must come first under its
// by-id name. Then come S2, S10 and USB0. A plain string sort would put ttyS10 before ttyS2, so
// this order requires number-aware sorting of the remaining names.
void SerialDevicesTest::stableNamesComeFirst()
{
    const QString usb0 = device(QStringLiteral("ttyUSB0"));
    const QString usb1 = device(QStringLiteral("ttyUSB1"));
    const QString s2 = device(QStringLiteral("ttyS2"));
    const QString s10 = device(QStringLiteral("ttyS10"));
    link(QStringLiteral("by-id"), QStringLiteral("usb-Maker_UART_A1-if00-port0"), usb1);
    // A link to something the enumeration does not list adds nothing.
    link(QStringLiteral("by-id"), QStringLiteral("usb-Gone-if00-port0"), folder(QStringLiteral("ttyUSB9")));

    // The second argument lists the folders searched for links; the link to ttyUSB9 points at a
    // file never created and at no enumerated port.
    const std::vector<port::SerialDevice> devices =
        port::joinSerialDevices({{usb0, {}, {}, {}}, {s10, {}, {}, {}}, {usb1, {}, {}, {}}, {s2, {}, {}, {}}},
                                {folder(QStringLiteral("by-id"))});
    QStringList order;
    for (const port::SerialDevice &d : devices)
        order << d.path;
    QCOMPARE(order,
             QStringList({folder(QStringLiteral("by-id/usb-Maker_UART_A1-if00-port0")), s2, s10, usb0}));
    // path carries the stable name while systemPath keeps the enumerated device it resolves to.
    QCOMPARE(devices[0].systemPath, usb1);
    QVERIFY(devices[0].hasStableName());
    QVERIFY(!devices[1].hasStableName());
}

// One device is reachable through both folders. It must appear once, named from the by-id folder,
// which is listed first.
void SerialDevicesTest::theFirstFolderNamesIt()
{
    const QString usb0 = device(QStringLiteral("ttyUSB0"));
    link(QStringLiteral("by-path"), QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-port0"), usb0);
    link(QStringLiteral("by-id"), QStringLiteral("usb-Maker_UART_A1-if00-port0"), usb0);
    const std::vector<port::SerialDevice> devices = port::joinSerialDevices(
        {{usb0, {}, {}, {}}}, {folder(QStringLiteral("by-id")), folder(QStringLiteral("by-path"))});
    QCOMPARE(devices.size(), size_t(1));
    QCOMPARE(devices[0].path, folder(QStringLiteral("by-id/usb-Maker_UART_A1-if00-port0")));
}

// Each row gives the three facts and the details text expected from them. Parts are joined by ", "
// and empty parts are dropped, and the serial is prefixed with "serial ". A product equal to the
// manufacturer is shown once. Blanks are trimmed, and in these rows a value is cut where a line
// break or escape begins. Markup stays literal text.
void SerialDevicesTest::describesWhatTheSystemSays_data()
{
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("details");

    QTest::newRow("all three") << "FTDI"
                               << "FT232R USB UART"
                               << "A1B2C3"
                               << "FTDI, FT232R USB UART, serial A1B2C3";
    QTest::newRow("nothing said") << ""
                                  << ""
                                  << ""
                                  << "";
    QTest::newRow("product only") << ""
                                  << "16550A"
                                  << ""
                                  << "16550A";
    QTest::newRow("maker named twice") << "Prolific"
                                       << "Prolific"
                                       << ""
                                       << "Prolific";
    QTest::newRow("blanks around") << "  Maker "
                                   << " UART\t"
                                   << " 7 "
                                   << "Maker, UART, serial 7";
    QTest::newRow("a line break ends it") << "Maker\nSecond line"
                                          << "UART\x1b[31m"
                                          << ""
                                          << "Maker, UART";
    QTest::newRow("markup is text") << "<b>Maker</b>"
                                    << "<img src=\"/dev/zero\">"
                                    << "&amp;"
                                    << "<b>Maker</b>, <img src=\"/dev/zero\">, serial &amp;";
}

// describe() puts the stable name first, then the system path and the details in parentheses. For
// the "blanks around" row, the expected text is "<by-id link> (<ttyUSB0>, Maker, UART, serial 7)".
// When the details are empty, only the system path appears in the parentheses.
void SerialDevicesTest::describesWhatTheSystemSays()
{
    QFETCH(QString, manufacturer);
    QFETCH(QString, product);
    QFETCH(QString, serial);
    QFETCH(QString, details);
    const QString usb0 = device(QStringLiteral("ttyUSB0"));
    link(QStringLiteral("by-id"), QStringLiteral("usb-X-if00-port0"), usb0);

    const std::vector<port::SerialDevice> devices =
        port::joinSerialDevices({{usb0, manufacturer, product, serial}}, {folder(QStringLiteral("by-id"))});
    QCOMPARE(devices.size(), size_t(1));
    QCOMPARE(devices[0].details(), details);
    const QString stable = folder(QStringLiteral("by-id/usb-X-if00-port0"));
    QCOMPARE(devices[0].describe(), details.isEmpty()
                                        ? QStringLiteral("%1 (%2)").arg(stable, usb0)
                                        : QStringLiteral("%1 (%2, %3)").arg(stable, usb0, details));

    // Without a stable name the device's own name leads.
    const std::vector<port::SerialDevice> bare =
        port::joinSerialDevices({{usb0, manufacturer, product, serial}}, {});
    // With no link folders the device has no stable name, so it reads "<ttyUSB0> (details)", or
    // the bare path when the details are empty.
    QCOMPARE(bare[0].describe(), details.isEmpty() ? usb0 : QStringLiteral("%1 (%2)").arg(usb0, details));
}

// The same path listed twice yields one entry, and the first listing wins (manufacturer "A"). An
// entry with an empty path yields none.
void SerialDevicesTest::aPortListedTwiceOrNamelessIsOneOrNone()
{
    const QString usb0 = device(QStringLiteral("ttyUSB0"));
    const std::vector<port::SerialDevice> devices = port::joinSerialDevices(
        {{usb0, QStringLiteral("A"), {}, {}}, {usb0, QStringLiteral("B"), {}, {}}, {{}, {}, {}, {}}}, {});
    QCOMPARE(devices.size(), size_t(1));
    QCOMPARE(devices[0].manufacturer, QStringLiteral("A"));
}

void SerialDevicesTest::listsWhatIsPresentForAMissingDevice()
{
    port::SerialDeviceList list;
    std::vector<port::PortFacts> ports;
    // The lambda captures ports by reference, so each presentListText call sees the vector as it
    // is at that moment.
    list.setSource([&] { return ports; }, {});
    // With no ports the text is a single fixed sentence rather than an empty list.
    QCOMPARE(list.presentListText(), QStringLiteral("No serial device is present."));

    const QString usb0 = device(QStringLiteral("ttyUSB0"));
    const QString s0 = device(QStringLiteral("ttyS0"));
    // ttyS0 is listed after ttyUSB0 here, yet it must come first in the text. A port with no
    // details shows its bare path, and every line is indented by two spaces.
    ports = {{usb0, QStringLiteral("Maker"), QStringLiteral("UART"), {}}, {s0, {}, {}, {}}};
    QCOMPARE(list.presentListText(),
             QStringLiteral("Serial devices present:\n  %1\n  %2 (Maker, UART)").arg(s0, usb0));
}

void SerialDevicesTest::namesTheHolderFromItsLock_data()
{
    QTest::addColumn<QByteArray>("lockName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("named");

    // The lock rows that expect a name hold this test process's own pid, which is alive, so the
    // holder found is this process.
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    // The four-byte row writes the pid's in-memory bytes, so it uses this machine's byte order.
    qint32 binary = qint32(QCoreApplication::applicationPid());
    QTest::newRow("ASCII, padded") << QByteArray("LCK..ttyUSB0") << QByteArray("      " + self + "\n")
                                   << true;
    QTest::newRow("with program and host")
        << QByteArray("LCK..ttyUSB0") << QByteArray(self + "\nminicom\nhost\n") << true;
    QTest::newRow("four bytes") << QByteArray("LCK..ttyUSB0")
                                << QByteArray(reinterpret_cast<const char *>(&binary), 4) << true;
    QTest::newRow("a pseudo-terminal's") << QByteArray("LCK..pts_7") << QByteArray(self + "\n") << true;
    QTest::newRow("under the name a link leads to")
        << QByteArray("LCK..ttyACM3") << QByteArray(self + "\n") << true;
    QTest::newRow("under a stable link's file name")
        << QByteArray("LCK..usb-Maker_UART-if00-port0") << QByteArray(self + "\n") << true;
    // The device for this row is /dev/pts/7, so a lock named by the bare number 7 must not be
    // taken as that terminal's lock.
    QTest::newRow("a pseudo-terminal's number alone")
        << QByteArray("LCK..7") << QByteArray(self + "\n") << false;
    QTest::newRow("a process that has ended")
        << QByteArray("LCK..ttyUSB0") << QByteArray("999999999\n") << false;
    QTest::newRow("no number") << QByteArray("LCK..ttyUSB0") << QByteArray("held\n") << false;
    QTest::newRow("another device's") << QByteArray("LCK..ttyUSB1") << QByteArray(self + "\n") << false;
}

void SerialDevicesTest::namesTheHolderFromItsLock()
{
    QFETCH(QByteArray, lockName);
    QFETCH(QByteArray, content);
    QFETCH(bool, named);
    // The devices: /dev/ttyUSB0 and a pseudo-terminal by their own names, a device behind a link.
    QDir().mkpath(folder(QStringLiteral("locks")));
    // The lock's file name is taken byte for byte from the row, as Latin-1.
    QFile lock(folder(QStringLiteral("locks/")) + QString::fromLatin1(lockName));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(content);
    lock.close();

    // Each row's lock name decides which device path is asked about, so the lock matches or misses
    // as the row intends.
    QString device = QStringLiteral("/dev/ttyUSB0");
    if (lockName.startsWith("LCK..pts") || lockName == "LCK..7")
        device = QStringLiteral("/dev/pts/7");
    if (lockName.startsWith("LCK..usb"))
        device = QStringLiteral("/dev/serial/by-id/usb-Maker_UART-if00-port0");
    // This row's device is a link in the test's by-id folder to a file named ttyACM3. The lock is
    // named after that target, not after the link.
    if (lockName == "LCK..ttyACM3") {
        link(QStringLiteral("by-id"), QStringLiteral("usb-Maker-if00"),
             this->device(QStringLiteral("ttyACM3")));
        device = folder(QStringLiteral("by-id/usb-Maker-if00"));
    }
    const QString holder =
        port::portHolder(device, {folder(QStringLiteral("empty")), folder(QStringLiteral("locks"))});
    if (!named) {
        QCOMPARE(holder, QString());
        return;
    }
    QFile comm(QStringLiteral("/proc/self/comm"));
    QVERIFY(comm.open(QIODevice::ReadOnly));
    // The kernel's name for this process; the expected text is "<name> (process <pid>)".
    const QString program = QString::fromLocal8Bit(comm.readAll()).trimmed();
    QCOMPARE(holder, QStringLiteral("%1 (process %2)").arg(program).arg(QCoreApplication::applicationPid()));
}

void SerialDevicesTest::aHoldersNameIsPrintableText()
{
    // A program names itself after its file: an escape or a tab in that name reaches neither
    // the menu nor the why-line, which both take the holder from one reader.
    const QString program = folder(QStringLiteral("ok\x1b[2J\tsleep"));
    // The link's file name carries an escape sequence and a tab, and the process started through
    // it takes that file name as its own name.
    QVERIFY(QFile::link(QStringLiteral("/bin/sleep"), program));
    QProcess holder;
    holder.start(program, {QStringLiteral("60")});
    QVERIFY(holder.waitForStarted());
    // The guard kills the sleeping process on every exit from the test, including a failed check
    // that returns early.
    const auto stopHolder = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });
    QDir().mkpath(folder(QStringLiteral("locks")));
    QFile lock(folder(QStringLiteral("locks/LCK..ttyUSB0")));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    // The lock holds the child's pid in ASCII followed by a newline.
    lock.write(QByteArray::number(holder.processId()) + '\n');
    lock.close();

    const QStringList folders{folder(QStringLiteral("locks"))};
    // QTRY_COMPARE retries up to its default timeout. The expected name "ok" is the program name
    // up to its first control character.
    QTRY_COMPARE(port::portHolder(QStringLiteral("/dev/ttyUSB0"), folders),
                 QStringLiteral("ok (process %1)").arg(holder.processId()));
    // deviceHolder gives the same holder as a structure: whether the process is alive, its
    // printable name and the lock file it was read from.
    const std::optional<port::LockHolder> named = port::deviceHolder(QStringLiteral("/dev/ttyUSB0"), folders);
    QVERIFY(named && named->alive);
    QCOMPARE(named->process, QStringLiteral("ok"));
    QCOMPARE(named->lockFile, lock.fileName());
}

QTEST_GUILESS_MAIN(SerialDevicesTest)
#include "tst_serialdevices.moc"
