/*
 * Checks the port map against a temporary settings store. It covers how a COM number resolves to a
 * device path or a network address, how mapping and forgetting change the stored [Ports] section,
 * and what the failure text says when the store's folder or file is blocked. The table-driven case
 * acts through one PortMap, then builds a second SettingsStore and PortMap, so the answer can only
 * come from what reached the file. The static address and name checks need no store. The last two
 * cases feed the device list through setSource, so presence lists and device choices come from
 * paths the test controls.
 */
#include "port/portmap.h"
#include "settings/settingsstore.h"
#include "store.h"

#include <QFileInfo>
#include <QTest>

using namespace orvel;

namespace {

// What stands in the way of the store's file.
enum class Blocker
{
    None,
    FolderIsAFile, // the store cannot be written at all
    FileIsAFolder, // the store cannot be read, so it is never written
};

// Which PortMap call a row makes. Look makes none, so only the reread state is checked and the
// returned text stays empty.
enum class Act
{
    Look,
    Map,
    Forget,
};

} // namespace

// QTest::addColumn and QFETCH need both enums registered as metatypes, and the macro has to sit at
// global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Blocker)
Q_DECLARE_METATYPE(Act)

class PortMapTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersAndChanges_data();
    void answersAndChanges();
    void judgesAddresses_data();
    void judgesAddresses();
    void listsOnlyUsableMappedNumbers();
    void describesAMissingDeviceWithWhatIsPresent();
    void marksTheChosenDeviceUnderAnyOfItsNames();
};

void PortMapTest::answersAndChanges_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Blocker>("blocker");
    QTest::addColumn<Act>("act");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("failure"); // a part of the failure text; empty for success
    // The last four columns are what a fresh map reads back afterwards: the address, whether it
    // came from the store, whether it carries a network scheme, and whether it counts as present.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("mapped");
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("present");

    // An unmapped COM n falls back to /dev/ttyS(n-1), so COM3 gives /dev/ttyS2. Out-of-range
    // numbers still get that form, so the rows for 0 and 16 read back /dev/ttyS-1 and /dev/ttyS15.
    const QString ttyS2 = QStringLiteral("/dev/ttyS2");
    // Rows that fall back to /dev/ttyS2 expect presence to match this machine, so they hold
    // whether or not the host has that port.
    const bool ttyS2Present = QFileInfo::exists(ttyS2);
    const QString null = QStringLiteral("/dev/null");
    const QString absent = QStringLiteral("/dev/orvel-no-such-device");
    const QString server = QStringLiteral("tcp://127.0.0.1:4001");

    // A mapped path that exists reads as mapped and present, and blanks around the stored value
    // are trimmed on reading.
    QTest::newRow("mapped device") << QByteArray("[Ports]\nCOM3=/dev/null\n") << Blocker::None << Act::Look
                                   << 3 << QString() << QString() << null << true << false << true;
    QTest::newRow("mapped device with blanks")
        << QByteArray("[Ports]\nCOM3=  /dev/null  \n") << Blocker::None << Act::Look << 3 << QString()
        << QString() << null << true << false << true;
    // An entry for COM4 says nothing about COM3, which falls back with mapped false.
    QTest::newRow("the system's device by default")
        << QByteArray("[Ports]\nCOM4=/dev/null\n") << Blocker::None << Act::Look << 3 << QString()
        << QString() << ttyS2 << false << false << ttyS2Present;
    QTest::newRow("an empty entry is no entry")
        << QByteArray("[Ports]\nCOM3=   \n") << Blocker::None << Act::Look << 3 << QString() << QString()
        << ttyS2 << false << false << ttyS2Present;
    // A mapped path that is missing is still the address and still mapped; only present turns
    // false.
    QTest::newRow("mapped device missing")
        << QByteArray("[Ports]\nCOM3=" + absent.toUtf8() + "\n") << Blocker::None << Act::Look << 3
        << QString() << QString() << absent << true << false << false;
    // A network address counts as present without being reached. Its scheme is matched without
    // regard to case, and the text is kept exactly as written.
    QTest::newRow("network address") << QByteArray("[Ports]\nCOM3=" + server.toUtf8() + "\n") << Blocker::None
                                     << Act::Look << 3 << QString() << QString() << server << true << true
                                     << true;
    QTest::newRow("network address, scheme in capitals")
        << QByteArray("[Ports]\nCOM3=RFC2217://projector.local:2217\n") << Blocker::None << Act::Look << 3
        << QString() << QString() << QStringLiteral("RFC2217://projector.local:2217") << true << true << true;
    // An unreadable store is treated as empty, so the number falls back to the system's device.
    QTest::newRow("a store that cannot be read gives the system's device")
        << QByteArray() << Blocker::FileIsAFolder << Act::Look << 3 << QString() << QString() << ttyS2
        << false << false << ttyS2Present;

    QTest::newRow("map a device") << QByteArray() << Blocker::None << Act::Map << 3 << null << QString()
                                  << null << true << false << true;
    QTest::newRow("map over another device")
        << QByteArray("[Ports]\nCOM3=" + absent.toUtf8() + "\n") << Blocker::None << Act::Map << 3 << null
        << QString() << null << true << false << true;
    QTest::newRow("map trims blanks")
        << QByteArray() << Blocker::None << Act::Map << 3 << QStringLiteral("  /dev/null\t") << QString()
        << null << true << false << true;
    // 15 is the highest number accepted, and a bracketed IPv6 host is a valid server address.
    QTest::newRow("map a network address")
        << QByteArray() << Blocker::None << Act::Map << 15 << QStringLiteral("rfc2217://[::1]:2217")
        << QString() << QStringLiteral("rfc2217://[::1]:2217") << true << true << true;
    // A rejected address leaves the store untouched, so the reread gives the fallback, unmapped.
    QTest::newRow("map a server address without a port")
        << QByteArray() << Blocker::None << Act::Map << 3 << QStringLiteral("tcp://projector")
        << QStringLiteral("is not a server address") << ttyS2 << false << false << ttyS2Present;
    QTest::newRow("map a name holding a line break")
        << QByteArray() << Blocker::None << Act::Map << 3 << QStringLiteral("/dev/tty\nS0")
        << QStringLiteral("control character") << ttyS2 << false << false << ttyS2Present;
    // Both out-of-range numbers fail with the same text. The reread still reports the number and
    // its fallback path form, and only /dev/ttyS15 may exist on the host.
    QTest::newRow("map number 0") << QByteArray() << Blocker::None << Act::Map << 0 << null
                                  << QStringLiteral("not a port number from 1 to 15")
                                  << QStringLiteral("/dev/ttyS-1") << false << false << false;
    QTest::newRow("map number 16") << QByteArray() << Blocker::None << Act::Map << 16 << null
                                   << QStringLiteral("not a port number from 1 to 15")
                                   << QStringLiteral("/dev/ttyS15") << false << false
                                   << QFileInfo::exists(QStringLiteral("/dev/ttyS15"));
    // Mapping blanks is a forget, not a failure: the earlier /dev/null entry is gone and no text
    // comes back.
    QTest::newRow("map nothing forgets")
        << QByteArray("[Ports]\nCOM3=/dev/null\n") << Blocker::None << Act::Map << 3 << QStringLiteral("  ")
        << QString() << ttyS2 << false << false << ttyS2Present;
    // The whole sentence is checked here, while the unreadable-store row below checks only its
    // opening part.
    QTest::newRow("map where the store cannot be written")
        << QByteArray() << Blocker::FolderIsAFile << Act::Map << 3 << null
        << QStringLiteral("COM3 could not be pointed at /dev/null: the settings file cannot be written.")
        << ttyS2 << false << false << ttyS2Present;
    QTest::newRow("map where the store cannot be read")
        << QByteArray() << Blocker::FileIsAFolder << Act::Map << 3 << null
        << QStringLiteral("COM3 could not be pointed at /dev/null") << ttyS2 << false << false
        << ttyS2Present;

    QTest::newRow("forget a device") << QByteArray("[Ports]\nCOM3=/dev/null\n") << Blocker::None
                                     << Act::Forget << 3 << QString() << QString() << ttyS2 << false << false
                                     << ttyS2Present;
    QTest::newRow("forget a network address")
        << QByteArray("[Ports]\nCOM3=" + server.toUtf8() + "\n") << Blocker::None << Act::Forget << 3
        << QString() << QString() << ttyS2 << false << false << ttyS2Present;
    // Forgetting a number that was never mapped succeeds with no text.
    QTest::newRow("forget what was never mapped")
        << QByteArray("[Ports]\nCOM4=/dev/null\n") << Blocker::None << Act::Forget << 3 << QString()
        << QString() << ttyS2 << false << false << ttyS2Present;
    // Forgetting on an unreadable store fails, naming /dev/ttyS2, the address COM3 would go back
    // to.
    QTest::newRow("forget where the store cannot be read")
        << QByteArray() << Blocker::FileIsAFolder << Act::Forget << 3 << QString()
        << QStringLiteral("COM3 could not go back to /dev/ttyS2: the settings file cannot be written.")
        << ttyS2 << false << false << ttyS2Present;
}

void PortMapTest::answersAndChanges()
{
    QFETCH(QByteArray, before);
    QFETCH(Blocker, blocker);
    QFETCH(Act, act);
    QFETCH(int, number);
    QFETCH(QString, device);
    QFETCH(QString, failure);
    QFETCH(QString, address);
    QFETCH(bool, mapped);
    QFETCH(bool, network);
    QFETCH(bool, present);

    test::TempStore temp;
    // Only rows with content write the store first. Every blocker row starts empty, so the blocker
    // alone decides what the store can do.
    if (!before.isEmpty())
        temp.writeRaw(before);
    // This is the path the FolderIsAFile blocker takes over, and every blocked failure must name
    // it.
    const QString folder = temp.folder() + QStringLiteral("/ORVEL");
    switch (blocker) {
    case Blocker::None:
        break;
    case Blocker::FolderIsAFile: {
        // A plain file at the folder's path keeps the folder from being created. The file closes
        // when it leaves this scope.
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        break;
    }
    case Blocker::FileIsAFolder:
        // A directory made at the store's own file path leaves nothing there that can be read as a
        // file.
        QVERIFY(QDir().mkpath(temp.filePath()));
        break;
    }

    settings::SettingsStore store;
    const port::SerialDeviceList devices;
    port::PortMap map(store, devices);
    QString why;
    // For Look no call is made, so why stays empty and passes the success check.
    if (act == Act::Map)
        why = map.map(number, device);
    else if (act == Act::Forget)
        why = map.forget(number);
    // The failure column holds only part of the text, so the check is containment, not equality.
    if (failure.isEmpty())
        QVERIFY2(why.isEmpty(), qPrintable(why));
    else
        QVERIFY2(why.contains(failure), qPrintable(why));
    // A failure says where the store stands.
    if (blocker != Blocker::None && act != Act::Look)
        QVERIFY2(why.contains(folder), qPrintable(why));

    // A fresh map over a fresh store answers from the file alone.
    settings::SettingsStore again;
    // The second store and map share no state with the first and read only what was saved.
    const port::PortMap reread(again, devices);
    // The entry's fields and the single-field accessors must agree with each other and with the
    // row.
    const port::PortEntry entry = reread.entry(number);
    QCOMPARE(entry.number, number);
    QCOMPARE(entry.address, address);
    QCOMPARE(reread.address(number), address);
    QCOMPARE(entry.mapped, mapped);
    QCOMPARE(reread.isMapped(number), mapped);
    QCOMPARE(entry.network, network);
    QCOMPARE(port::PortMap::isNetworkAddress(entry.address), network);
    QCOMPARE(entry.present, present);
    // Only the unreadable store is required to report itself through storeUnread.
    if (blocker == Blocker::FileIsAFolder)
        QVERIFY(!reread.describe(number).storeUnread.isEmpty());
}

void PortMapTest::judgesAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("fault"); // a part of it; empty when the address can be opened
    QTest::addColumn<int>("number");    // as a port name

    QTest::newRow("device") << QStringLiteral("/dev/ttyUSB0") << false << QString() << 0;
    QTest::newRow("stable name") << QStringLiteral("/dev/serial/by-id/usb-Maker_A1-if00") << false
                                 << QString() << 0;
    // The scheme alone makes an address a network one: the rows with no host, a path, or port
    // 65536 are still network, yet faulted.
    QTest::newRow("raw server") << QStringLiteral("tcp://10.0.0.7:4001") << true << QString() << 0;
    QTest::newRow("RFC 2217 server, IPv6")
        << QStringLiteral(" rfc2217://[fe80::1]:2217 ") << true << QString() << 0;
    QTest::newRow("server without a host")
        << QStringLiteral("tcp://:4001") << true << QStringLiteral("is not a server address") << 0;
    QTest::newRow("server with a path")
        << QStringLiteral("tcp://host:4001/x") << true << QStringLiteral("is not a server address") << 0;
    QTest::newRow("server port too large")
        << QStringLiteral("rfc2217://host:65536") << true << QStringLiteral("is not a server address") << 0;
    // Text made only of blanks is empty once trimmed.
    QTest::newRow("empty") << QStringLiteral("  ") << false << QStringLiteral("the port is empty") << 0;
    // NUL gets its own wording rather than the general control-character fault.
    QTest::newRow("NUL") << QStringLiteral("/dev/tty") + QChar(0) << false << QStringLiteral("NUL") << 0;
    QTest::newRow("escape character")
        << QStringLiteral("/dev/\x1b[2Jtty") << false << QStringLiteral("control character") << 0;
    // COM names match without regard to case, are trimmed, and may carry leading zeros. Numbers
    // outside 1 to 15 give 0, which means the text is not a COM name and is judged as a path, so
    // it has no fault.
    QTest::newRow("COM3") << QStringLiteral("COM3") << false << QString() << 3;
    QTest::newRow("com15 with blanks") << QStringLiteral(" com15 ") << false << QString() << 15;
    QTest::newRow("COM03") << QStringLiteral("COM03") << false << QString() << 3;
    QTest::newRow("COM0") << QStringLiteral("COM0") << false << QString() << 0;
    QTest::newRow("COM16") << QStringLiteral("COM16") << false << QString() << 0;
    QTest::newRow("COM100") << QStringLiteral("COM100") << false << QString() << 0;
    QTest::newRow("COM-1") << QStringLiteral("COM-1") << false << QString() << 0;
}

void PortMapTest::judgesAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, network);
    QFETCH(QString, fault);
    QFETCH(int, number);
    QCOMPARE(port::PortMap::isNetworkAddress(address), network);
    const QString why = port::PortMap::addressFault(address);
    if (fault.isEmpty())
        QVERIFY2(why.isEmpty(), qPrintable(why));
    else
        QVERIFY2(why.contains(fault), qPrintable(why));
    QCOMPARE(port::PortMap::numberOfName(address), number);
}

void PortMapTest::listsOnlyUsableMappedNumbers()
{
    test::TempStore temp;
    // Of these keys only COM1 and COM9 are usable. COM0 and COM16 are out of range, COM2 is blank,
    // the lower-case com3 key does not match, and COM4 sits under another section.
    temp.writeRaw("[Ports]\nCOM9=tcp://127.0.0.1:4001\nCOM0=/dev/a\nCOM16=/dev/b\nCOM2=   \n"
                  "com3=/dev/other-case\nCOM1=/dev/null\n[Other]\nCOM4=/dev/c\n");
    settings::SettingsStore store;
    const port::SerialDeviceList devices;
    const port::PortMap map(store, devices);
    const std::vector<port::PortEntry> entries = map.entries();
    QStringList seen;
    for (const port::PortEntry &entry : entries)
        seen << QStringLiteral("%1 %2 %3").arg(entry.number).arg(entry.address).arg(entry.network);
    // The entries come back in number order, although COM9 comes first in the file.
    QCOMPARE(seen,
             QStringList({QStringLiteral("1 /dev/null 0"), QStringLiteral("9 tcp://127.0.0.1:4001 1")}));
    // /dev/null exists and a network address counts as present, so each listed entry is both
    // mapped and present.
    for (const port::PortEntry &entry : entries)
        QVERIFY(entry.mapped && entry.present);
}

void PortMapTest::describesAMissingDeviceWithWhatIsPresent()
{
    test::TempStore temp;
    temp.writeRaw("[Ports]\nCOM2=/dev/orvel-no-such-device\nCOM3=/dev/null\nCOM4=tcp://127.0.0.1:1\n");
    settings::SettingsStore store;
    port::SerialDeviceList devices;
    // The second field of the facts is printed in parentheses after the path in the presence list.
    std::vector<port::PortFacts> facts = {{QStringLiteral("/dev/null"), QStringLiteral("Maker"), {}, {}}};
    // The lambda captures facts by reference, so the later clear changes what describe and present
    // see afterwards; the source is asked again on each call.
    devices.setSource([&facts] { return facts; }, {});
    const port::PortMap map(store, devices);

    // COM2's path is missing, so its description lists the devices that are present, and a
    // readable store leaves storeUnread empty.
    const port::PortDescription missing = map.describe(2);
    QVERIFY(!missing.entry.present);
    QCOMPARE(missing.presentList, QStringLiteral("Serial devices present:\n  /dev/null (Maker)"));
    QCOMPARE(missing.storeUnread, QString());
    // What is there, or only reached on opening, needs no list.
    QCOMPARE(map.describe(3).presentList, QString());
    QCOMPARE(map.describe(4).presentList, QString());

    facts.clear();
    // With no device reported, the list becomes a single sentence instead.
    QCOMPARE(map.describe(2).presentList, QStringLiteral("No serial device is present."));
    QVERIFY(map.present().empty());
}

void PortMapTest::marksTheChosenDeviceUnderAnyOfItsNames()
{
    test::TempStore temp;
    // Two plain files and a symbolic link to the first are made inside the temporary folder.
    const QString target = temp.folder() + QStringLiteral("/ttyUSB7");
    QFile device(target);
    QVERIFY(device.open(QIODevice::WriteOnly));
    device.close();
    const QString stable = temp.folder() + QStringLiteral("/usb-Maker_A1-if00");
    QVERIFY(QFile::link(target, stable));
    const QString other = temp.folder() + QStringLiteral("/ttyUSB8");
    QFile otherDevice(other);
    QVERIFY(otherDevice.open(QIODevice::WriteOnly));
    otherDevice.close();

    settings::SettingsStore store;
    port::SerialDeviceList devices;
    devices.setSource(
        [&] {
            // The other device comes first in the source, so its position in the list cannot be
            // what marks the target as chosen.
            return std::vector<port::PortFacts>{{other, {}, {}, {}}, {target, {}, {}, {}}};
        },
        {});
    port::PortMap map(store, devices);

    // Nothing mapped: the system's own device is no listed one.
    port::PortChoices choices = map.choices(3);
    QCOMPARE(choices.devices.size(), std::size_t(2));
    QVERIFY(!choices.listed());

    // Mapped under its stable name, the device listed under its system name is the one chosen.
    QCOMPARE(map.map(3, stable), QString());
    choices = map.choices(3);
    // The stored address keeps the link's name as given; it is not resolved to the target.
    QCOMPARE(choices.entry.address, stable);
    QVERIFY(choices.listed());
    // Exactly one device is chosen: the one whose path is the link's target.
    for (const port::DeviceChoice &choice : choices.devices)
        QCOMPARE(choice.chosen, choice.device.path == target);

    QCOMPARE(map.forget(3), QString());
    // After forgetting, COM3 is back on its fallback and no listed device matches it.
    QVERIFY(!map.choices(3).listed());
}

QTEST_GUILESS_MAIN(PortMapTest)
#include "tst_portmap.moc"
