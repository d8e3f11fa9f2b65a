/*
 * Tests how a port number and its device mapping are read from and written to the settings store.
 * The cases cover turning stored text into a 16-bit port number, reading hand-edited or broken
 * files, rewriting only the ComPort line, refusing paths that are no regular file, finding the
 * store by XDG rules, keeping every key when several processes write at once, and taking over only
 * stale locks. Each test makes a test::TempStore, fills it with raw bytes or keys, then calls
 * settings::SettingsStore and the port:: functions. It then checks the file's bytes and the
 * store's readFailure and writeFailure texts. The fstat and read defined here take the place of
 * the C library's in this process, so g_fault and g_faultyFile can make one file's lookup or read
 * fail with EIO.
 */
#include "port/storedport.h"
#include "settings/settingsstore.h"
#include "store.h"

#include <QLockFile>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

// Faults the system seldom gives on its own: a look at, or a read of, the store's file
// failing once it is open. The test program's own fstat and read stand in front of the
// system's, which they call for every other file and whenever no fault is asked for.
namespace {

// Which call fails for the file named by g_faultyFile; None lets every call through to the system.
enum class Fault : int
{
    None,
    Look,
    Read,
};

// Every fstat and read in the process checks this, on whatever thread makes the call, so it is
// atomic.
std::atomic<Fault> g_fault{Fault::None};
// Encoded path of the store, compared byte for byte with the target of a descriptor's /proc link.
QByteArray g_faultyFile;

// Resolves the descriptor through its /proc/self/fd symlink. readlink adds no terminating NUL, so
// only length bytes are compared; a failed readlink returns -1 and gives false.
bool isFaultyFile(int descriptor)
{
    char link[64];
    // 64 bytes hold "/proc/self/fd/" followed by any int.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target);
    return length > 0 && QByteArray(target, length) == g_faultyFile;
}

} // namespace

// The real fstat is found once, on the first call, through RTLD_NEXT: the next definition after
// this one in lookup order. EIO is used so the store's message carries strerror(EIO), which
// neverWritesOverAStoreItCannotRead looks for.
extern "C" int fstat(int descriptor, struct stat *info) noexcept
{
    using System = int (*)(int, struct stat *);
    static const auto system = reinterpret_cast<System>(::dlsym(RTLD_NEXT, "fstat"));
    // The mode is checked first, so the /proc lookup happens only while a fault is switched on.
    if (g_fault == Fault::Look && isFaultyFile(descriptor)) {
        errno = EIO;
        return -1;
    }
    return system(descriptor, info);
}

// Same scheme as fstat, for read: the real function is found once through RTLD_NEXT, and EIO is
// returned only for the faulty file while Fault::Read is set.
extern "C" ssize_t read(int descriptor, void *buffer, size_t size)
{
    using System = ssize_t (*)(int, void *, size_t);
    static const auto system = reinterpret_cast<System>(::dlsym(RTLD_NEXT, "read"));
    if (g_fault == Fault::Read && isFaultyFile(descriptor)) {
        errno = EIO;
        return -1;
    }
    return system(descriptor, buffer, size);
}

using namespace orvel;
using namespace std::chrono_literals;

// Lets std::optional<qint16> be a QTest data column and a QFETCH type. An empty optional stands
// for text that gives no port number.
Q_DECLARE_METATYPE(std::optional<qint16>)

class StoredPortTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void convertsStoredText_data();
    void convertsStoredText();
    void readsWhateverTheFileHolds_data();
    void readsWhateverTheFileHolds();
    void storesPlainDigits();
    void mapsPortNumbersToDevices();
    void readsHandEditsAsMeant_data();
    void readsHandEditsAsMeant();
    void writesOnlyTheLineItChanges_data();
    void writesOnlyTheLineItChanges();
    void readsBackWhatItWrites_data();
    void readsBackWhatItWrites();
    void refusesWhatIsNoStore_data();
    void refusesWhatIsNoStore();
    void saysWhyAWriteFailed();
    void findsTheStoreByXdgRules_data();
    void findsTheStoreByXdgRules();
    void keepsEveryKeyOfWritersAtOnce();
    void neverWritesOverAStoreItCannotRead_data();
    void neverWritesOverAStoreItCannotRead();
    void takesOverOnlyStaleLocks_data();
    void takesOverOnlyStaleLocks();
};

namespace {

// Sets a file's times this many seconds back.
void backdate(const QString &path, int seconds)
{
    // times[0] is the access time and times[1] the modification time; both get the same back-dated
    // value. For example, 60 puts both a minute in the past, and 0 sets them to now.
    timeval times[2] = {};
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    // A failing QCOMPARE here only returns from backdate; the failure is recorded, but the calling
    // test body carries on.
    QCOMPARE(::utimes(QFile::encodeName(path).constData(), times), 0);
}

// A typed value nested far deeper than any parser's stack allows.
QByteArray nestedVariant(int depth)
{
    // Each level is 10 bytes, so depth 3 gives "@Variant(@Variant(@Variant()))" and depth 50000
    // gives 500000 bytes.
    return QByteArray("@Variant(").repeated(depth) + QByteArray(")").repeated(depth);
}

} // namespace

// Rules shown by the rows: leading blanks are skipped, and digits are read up to the first other
// character ("5abc" gives 5). Text with no digits gives 0. Fractions round to the nearest whole
// number, with halves going to even. Anything above 32767 gives an empty optional instead of
// wrapping.
void StoredPortTest::convertsStoredText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<qint16>>("number");
    // Empty optional: the text names no port number that fits in 16 bits.
    const std::optional<qint16> tooLarge;

    QTest::newRow("digits") << "3" << std::optional<qint16>(3);
    QTest::newRow("two digits") << "12" << std::optional<qint16>(12);
    QTest::newRow("leading blanks") << "  \t 7" << std::optional<qint16>(7);
    QTest::newRow("trailing junk") << "5abc" << std::optional<qint16>(5);
    QTest::newRow("default DATAC") << "DATAC" << std::optional<qint16>(0);
    QTest::newRow("empty") << "" << std::optional<qint16>(0);
    QTest::newRow("blanks only") << "   " << std::optional<qint16>(0);
    QTest::newRow("negative") << "-2" << std::optional<qint16>(-2);
    QTest::newRow("sixteen") << "16" << std::optional<qint16>(16);
    QTest::newRow("fraction rounds up") << "3.6" << std::optional<qint16>(4);
    QTest::newRow("fraction rounds down") << "3.4" << std::optional<qint16>(3);
    // 2.5 lies halfway between 2 and 3, and rounds to the even one, 2.
    QTest::newRow("half goes to even") << "2.5" << std::optional<qint16>(2);
    QTest::newRow("fraction alone") << ".6" << std::optional<qint16>(1);
    QTest::newRow("point without fraction") << "7." << std::optional<qint16>(7);
    QTest::newRow("point alone") << "." << std::optional<qint16>(0);
    QTest::newRow("leading zeros") << "000000000015" << std::optional<qint16>(15);
    QTest::newRow("largest 16-bit") << "32767" << std::optional<qint16>(32767);
    // 32768 is one past the largest qint16, so it gives no number rather than -32768.
    QTest::newRow("one past 16 bits") << "32768" << tooLarge;
    QTest::newRow("99999999") << "99999999" << tooLarge;
    // A thousand nines must give no number; they must not wrap around to some value.
    QTest::newRow("a thousand digits") << QString(1000, u'9') << tooLarge;
    QTest::newRow("sign alone") << "-" << std::optional<qint16>(0);
    QTest::newRow("not text") << QString::fromLatin1("\x01\xff\xfe") << std::optional<qint16>(0);
}

void StoredPortTest::convertsStoredText()
{
    QFETCH(QString, text);
    QFETCH(std::optional<qint16>, number);
    // The whole optional is compared, so an empty result matches only the tooLarge rows.
    QCOMPARE(port::portNumberFromStoredText(text), number);
}

void StoredPortTest::readsWhateverTheFileHolds_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::optional<qint16>>("number");

    // With no file at all the port is 0, the same as an absent key.
    QTest::newRow("no file") << QByteArray() << std::optional<qint16>(0);
    QTest::newRow("plain") << QByteArray("[StartUP]\nComPort=3\n") << std::optional<qint16>(3);
    QTest::newRow("quoted") << QByteArray("[StartUP]\nComPort=\"12\"\n") << std::optional<qint16>(12);
    // For a list the first element is used.
    QTest::newRow("a list") << QByteArray("[StartUP]\nComPort=3, 4\n") << std::optional<qint16>(3);
    // A typed value is read by its content.
    QTest::newRow("a typed value") << QByteArray("[StartUP]\nComPort=@ByteArray(5)\n")
                                   << std::optional<qint16>(5);
    // The length is given explicitly so the embedded NUL bytes do not cut the data short.
    QTest::newRow("binary junk") << QByteArray("\x00\xff[StartUP]\nComPort=\xfe\xff\x00\x01\n", 26)
                                 << std::optional<qint16>(0);
    QTest::newRow("no section") << QByteArray("\xde\xad\xbe\xef") << std::optional<qint16>(0);
}

void StoredPortTest::readsWhateverTheFileHolds()
{
    QFETCH(QByteArray, file);
    QFETCH(std::optional<qint16>, number);
    test::TempStore temp;
    // An empty row writes nothing, which leaves no file for the "no file" case.
    if (!file.isEmpty())
        temp.writeRaw(file);
    // A fresh SettingsStore for each row, so nothing read in one row carries over to the next.
    QCOMPARE(port::storedPortNumber(settings::SettingsStore()), number);
}

void StoredPortTest::storesPlainDigits()
{
    test::TempStore temp;
    settings::SettingsStore store;
    // The write is checked two ways: through the store, and as bare digits directly under the
    // section header in the file itself.
    QVERIFY(port::storePortNumber(store, 12));
    QCOMPARE(port::storedPortNumber(store), std::optional<qint16>(12));
    QFile file(temp.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("[StartUP]\nComPort=12\n"));
}

void StoredPortTest::mapsPortNumbersToDevices()
{
    test::TempStore temp;
    // A mapped port gives its device with surrounding blanks trimmed. An unmapped port n gives
    // /dev/ttyS(n-1): 1 gives ttyS0 and 15 gives ttyS14.
    temp.set(QStringLiteral("Ports/COM3"), QStringLiteral("/dev/ttyUSB0"));
    temp.set(QStringLiteral("Ports/COM4"), QStringLiteral("  /dev/serial/by-id/usb-adapter-if00  "));
    const settings::SettingsStore store;
    QCOMPARE(port::deviceForPort(store, 3), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(port::deviceForPort(store, 4), QStringLiteral("/dev/serial/by-id/usb-adapter-if00"));
    QCOMPARE(port::deviceForPort(store, 1), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(port::deviceForPort(store, 15), QStringLiteral("/dev/ttyS14"));
}

void StoredPortTest::readsHandEditsAsMeant_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::optional<qint16>>("number");
    QTest::addColumn<QString>("com9");

    // Port 9 with no usable mapping falls back to ttyS8.
    const QString platform9 = QStringLiteral("/dev/ttyS8");
    QTest::newRow("deeply nested typed value as the port")
        << "[StartUP]\nComPort=" + nestedVariant(50000) + "\n"
        << std::optional<qint16>(0) << platform9;
    // An unreadable device falls back to the platform name, while the port from StartUP is still
    // read.
    QTest::newRow("deeply nested typed value as a device")
        << "[Ports]\nCOM9=" + nestedVariant(50000) + "\n[StartUP]\nComPort=9\n"
        << std::optional<qint16>(9) << platform9;
    QTest::newRow("deeply nested typed value elsewhere")
        << "[Other]\nx=" + nestedVariant(50000) + "\n[StartUP]\nComPort=4\n"
        << std::optional<qint16>(4) << platform9;
    // An unclosed quote ends at its line; it does not swallow the sections below it.
    QTest::newRow("unbalanced quote above StartUP")
        << QByteArray("[Notes]\nwho=\"me\n[StartUP]\nComPort=3\n[Ports]\nCOM9=/dev/ttyUSB9\n")
        << std::optional<qint16>(3) << "/dev/ttyUSB9";
    QTest::newRow("ComPort=\"9 with COM9 mapped")
        << QByteArray("[StartUP]\nComPort=\"9\n[Ports]\nCOM9=/dev/ttyUSB9\n") << std::optional<qint16>(9)
        << "/dev/ttyUSB9";
    QTest::newRow("quoted device with escapes")
        << QByteArray("[Ports]\nCOM9=\"/dev/by name/a \\\"b\\\" \\\\ c\" ; a comment\n")
        << std::optional<qint16>(0) << "/dev/by name/a \"b\" \\ c";
    // Lines starting with ; or # are comments, and blank lines are ignored. Spaces around headers,
    // keys, = and values are ignored too, so the commented ComPort=5 does not count but ComPort =
    // 6 does.
    QTest::newRow("comments, blanks and spacing")
        << QByteArray("; mine\n# also mine\n\n  [StartUP]  \n;ComPort=5\n  ComPort = 6  \n")
        << std::optional<qint16>(6) << platform9;
    QTest::newRow("CR LF lines") << QByteArray("[StartUP]\r\nComPort=7\r\n[Ports]\r\nCOM9=/dev/x\r\n")
                                 << std::optional<qint16>(7) << "/dev/x";
    // When a section appears twice, the later value wins.
    QTest::newRow("the last of twice") << QByteArray("[StartUP]\nComPort=2\n[StartUP]\nComPort=5\n")
                                       << std::optional<qint16>(5) << platform9;
    QTest::newRow("a key of another section")
        << QByteArray("[Elsewhere]\nComPort=5\n") << std::optional<qint16>(0) << platform9;
    // A UTF-8 byte order mark before the first header is skipped.
    QTest::newRow("a byte order mark first")
        << QByteArray("\xEF\xBB\xBF[StartUP]\nComPort=3\n") << std::optional<qint16>(3) << platform9;
    // A ; starts a comment even with no space before it.
    QTest::newRow("comments after values")
        << QByteArray("[StartUP]\nComPort=4 ; the bench PC\n[Ports]\nCOM9=/dev/ttyUSB9;adapter\n")
        << std::optional<qint16>(4) << "/dev/ttyUSB9";
    // @@ at the start of a value stands for a single literal @.
    QTest::newRow("@@ escapes an @") << QByteArray("[Ports]\nCOM9=@@home\n") << std::optional<qint16>(0)
                                     << "@home";
}

void StoredPortTest::readsHandEditsAsMeant()
{
    QFETCH(QByteArray, file);
    QFETCH(std::optional<qint16>, number);
    QFETCH(QString, com9);
    test::TempStore temp;
    temp.writeRaw(file);
    const settings::SettingsStore store;
    QCOMPARE(port::storedPortNumber(store), number);
    QCOMPARE(port::deviceForPort(store, 9), com9);
    QCOMPARE(store.readFailure(), QString());
}

// Each row gives the exact bytes expected after storing 7: everything except the ComPort value
// stays byte for byte the same.
void StoredPortTest::writesOnlyTheLineItChanges_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("comments, unknown keys and sections, order")
        << QByteArray("# my projector room\n[Zeta]\nk=v\n\n[StartUP]\n; the adapter\nComPort=3\nOther=x\n"
                      "[Alpha]\n; end\n")
        << QByteArray("# my projector room\n[Zeta]\nk=v\n\n[StartUP]\n; the adapter\nComPort=7\nOther=x\n"
                      "[Alpha]\n; end\n");
    // With no file, the store is created holding just the section and the key.
    QTest::newRow("no store yet") << QByteArray() << QByteArray("[StartUP]\nComPort=7\n");
    // A missing section is appended at the end, after a blank line.
    QTest::newRow("no StartUP yet") << QByteArray("; top\n[Ports]\nCOM1=/dev/x\n")
                                    << QByteArray("; top\n[Ports]\nCOM1=/dev/x\n\n[StartUP]\nComPort=7\n");
    // The key goes at the end of StartUP's own lines, before the blank line that leads into
    // [Ports].
    QTest::newRow("StartUP without the key")
        << QByteArray("[StartUP]\nX=1\n\n[Ports]\n") << QByteArray("[StartUP]\nX=1\nComPort=7\n\n[Ports]\n");
    // No line end is added where the file had none.
    QTest::newRow("no line end at the end")
        << QByteArray("[StartUP]\nComPort=3") << QByteArray("[StartUP]\nComPort=7");
    QTest::newRow("CR LF lines") << QByteArray("[StartUP]\r\nComPort=3\r\n[Ports]\r\n")
                                 << QByteArray("[StartUP]\r\nComPort=7\r\n[Ports]\r\n");
    // The spacing and comment after the value, and that line's CR LF ending, are all kept.
    QTest::newRow("a comment after the value") << QByteArray("[StartUP]\nComPort=3  ; bench PC\r\n")
                                               << QByteArray("[StartUP]\nComPort=7  ; bench PC\r\n");
    // The whole value is replaced, including the junk after the closing quote.
    QTest::newRow("junk after a closed quote")
        << QByteArray("[StartUP]\nComPort=\"3\" junk\n") << QByteArray("[StartUP]\nComPort=7\n");
    QTest::newRow("a byte order mark first") << QByteArray("\xEF\xBB\xBF[StartUP]\nComPort=3\n")
                                             << QByteArray("\xEF\xBB\xBF[StartUP]\nComPort=7\n");
    QTest::newRow("spacing around =")
        << QByteArray("[StartUP]\n  ComPort =  3\n") << QByteArray("[StartUP]\n  ComPort =  7\n");
    QTest::newRow("unbalanced quote")
        << QByteArray("[StartUP]\nComPort=\"9\n") << QByteArray("[StartUP]\nComPort=7\n");
    // Bytes that are not valid UTF-8 are left as they were in the lines that do not change.
    QTest::newRow("bytes that are no text")
        << QByteArray("#\xff\xfe\x01\n[StartUP]\nComPort=1\n[\xc3(]\nz=\xff\n")
        << QByteArray("#\xff\xfe\x01\n[StartUP]\nComPort=7\n[\xc3(]\nz=\xff\n");
    // A typed value is replaced by plain digits.
    QTest::newRow("a typed value replaced") << QByteArray("[StartUP]\nComPort=" + nestedVariant(3) + "\n")
                                            << QByteArray("[StartUP]\nComPort=7\n");
}

void StoredPortTest::writesOnlyTheLineItChanges()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    test::TempStore temp;
    if (!before.isEmpty())
        temp.writeRaw(before);
    settings::SettingsStore store;
    QVERIFY(port::storePortNumber(store, 7));
    // Compared as raw bytes, so any change outside the ComPort value fails the test.
    QCOMPARE(temp.readRaw(), after);
    QCOMPARE(port::storedPortNumber(store), std::optional<qint16>(7));
    // Nothing but the store is left behind: no lock, no temporary file.
    QCOMPARE(QDir(QFileInfo(temp.filePath()).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("ORVEL.conf")});
}

// Text written with writeText must read back exactly, whatever it contains. Line breaks, comment
// signs, brackets and @ prefixes must not create new lines or keys.
void StoredPortTest::readsBackWhatItWrites_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks around") << QStringLiteral("  /dev/ttyUSB0 ");
    QTest::newRow("quotes") << QStringLiteral("\"a\" b \"");
    QTest::newRow("typed-looking") << QStringLiteral("@Variant(\\0\\0)");
    QTest::newRow("at signs") << QStringLiteral("@@x");
    QTest::newRow("backslashes") << QStringLiteral("C:\\dev\\n");
    QTest::newRow("line breaks") << QStringLiteral("one\ntwo\r\n[StartUP]\nComPort=9");
    QTest::newRow("rich text") << QStringLiteral("<img src=\"/dev/zero\"><b>x</b>");
    QTest::newRow("not ASCII") << QStringLiteral("/dev/s\u00e9rie-\u30dd\u30fc\u30c8");
    QTest::newRow("comment signs") << QStringLiteral("; # = [Ports]");
}

void StoredPortTest::readsBackWhatItWrites()
{
    QFETCH(QString, text);
    test::TempStore temp;
    settings::SettingsStore store;
    QVERIFY(store.writeText(QStringLiteral("Ports"), QStringLiteral("COM2"), text));
    QVERIFY(store.writeText(QStringLiteral("StartUP"), QStringLiteral("ComPort"), QStringLiteral("5")));
    // The default "-" tells a missing key apart from the empty value of the "empty" row.
    QCOMPARE(store.readText(QStringLiteral("Ports"), QStringLiteral("COM2"), QStringLiteral("-")), text);
    // In the "line breaks" row the text holds ComPort=9; the port still reads 5, so that text made
    // no key.
    QCOMPARE(port::storedPortNumber(store), std::optional<qint16>(5));
}

void StoredPortTest::refusesWhatIsNoStore_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("a FIFO") << "fifo"
                            << "is not a regular file";
    QTest::newRow("a folder") << "folder"
                              << "is not a regular file";
    QTest::newRow("a device") << "device"
                              << "is not a regular file";
    QTest::newRow("far too large") << "huge"
                                   << "far more than a settings store ever does";
}

void StoredPortTest::refusesWhatIsNoStore()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    test::TempStore temp;
    // The store's folder is made here because mkfifo, mkdir and link do not create it.
    QDir().mkpath(QFileInfo(temp.filePath()).path());
    const QByteArray path = QFile::encodeName(temp.filePath());
    // About 50 MiB of '#' after a valid section, so its ComPort=3 must not be read.
    const QByteArray huge = "[StartUP]\nComPort=3\n" + QByteArray(50 * 1024 * 1024, '#');
    if (kind == u"fifo")
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    else if (kind == u"folder")
        QVERIFY(QDir().mkdir(temp.filePath()));
    else if (kind == u"device")
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), temp.filePath()));
    else
        temp.writeRaw(huge);

    // Opening a FIFO that has no writer, or reading /dev/zero to its end, would not return; the
    // guard covers the calls below.
    const test::HangGuard guard(20);
    settings::SettingsStore store;
    // An unreadable store gives port 0, as no file would.
    QCOMPARE(port::storedPortNumber(store), std::optional<qint16>(0));
    QVERIFY2(store.readFailure().contains(why), qPrintable(store.readFailure()));
    QVERIFY(store.readFailure().contains(temp.filePath()));
    // What cannot be read is never overwritten.
    QVERIFY(!port::storePortNumber(store, 4));
    // The write is refused, and it reports the same reason as the read.
    QCOMPARE(store.writeFailure(), store.readFailure());
    if (kind == u"huge")
        QCOMPARE(QFileInfo(temp.filePath()).size(), huge.size());
}

void StoredPortTest::saysWhyAWriteFailed()
{
    // A store whose folder is a regular file cannot be written, not even by root.
    test::TempStore temp;
    // A regular file named ORVEL takes the place of the store's folder.
    QFile blocker(temp.folder() + QStringLiteral("/ORVEL"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings::SettingsStore store;
    QVERIFY(!port::storePortNumber(store, 3));
    QVERIFY2(store.writeFailure().contains(temp.folder() + QStringLiteral("/ORVEL")),
             qPrintable(store.writeFailure()));
    // After the failed write the port still reads 0, and the blocking file is still empty.
    QCOMPARE(port::storedPortNumber(store), std::optional<qint16>(0));
    QCOMPARE(blocker.size(), 0);

    // Once it can be written, the failure is forgotten.
    QVERIFY(blocker.remove());
    QVERIFY(port::storePortNumber(store, 3));
    QCOMPARE(store.writeFailure(), QString());
}

// An absolute XDG_CONFIG_HOME is used as it is. A relative, empty or unset one falls back to
// HOME/.config. An unset or relative HOME falls back to the account's home folder from the
// password database.
void StoredPortTest::findsTheStoreByXdgRules_data()
{
    QTest::addColumn<QByteArray>("xdgConfigHome"); // "-": unset
    QTest::addColumn<QByteArray>("home");          // "-": unset
    QTest::addColumn<QString>("path");             // "~": the account's home folder

    QTest::newRow("absolute XDG_CONFIG_HOME")
        << QByteArray("/x/cfg") << QByteArray("/h") << "/x/cfg/ORVEL/ORVEL.conf";
    QTest::newRow("relative XDG_CONFIG_HOME is ignored")
        << QByteArray("cfg") << QByteArray("/h") << "/h/.config/ORVEL/ORVEL.conf";
    QTest::newRow("dot-relative XDG_CONFIG_HOME is ignored")
        << QByteArray("./cfg") << QByteArray("/h") << "/h/.config/ORVEL/ORVEL.conf";
    QTest::newRow("empty XDG_CONFIG_HOME")
        << QByteArray("") << QByteArray("/h") << "/h/.config/ORVEL/ORVEL.conf";
    QTest::newRow("unset XDG_CONFIG_HOME")
        << QByteArray("-") << QByteArray("/h") << "/h/.config/ORVEL/ORVEL.conf";
    QTest::newRow("unset HOME") << QByteArray("-") << QByteArray("-") << "~/.config/ORVEL/ORVEL.conf";
    QTest::newRow("relative HOME") << QByteArray("rel") << QByteArray("home") << "~/.config/ORVEL/ORVEL.conf";
}

void StoredPortTest::findsTheStoreByXdgRules()
{
    QFETCH(QByteArray, xdgConfigHome);
    QFETCH(QByteArray, home);
    QFETCH(QString, path);
    // The values are saved here so they can be restored right after filePath, before any check
    // that could return early.
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    const auto put = [](const char *name, const QByteArray &value) {
        if (value == "-")
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    put("XDG_CONFIG_HOME", xdgConfigHome);
    put("HOME", home);
    // filePath is static, so it is read only between setting and restoring the variables.
    const QString found = settings::SettingsStore::filePath();
    put("XDG_CONFIG_HOME", savedXdg.isEmpty() ? QByteArray("-") : savedXdg);
    put("HOME", savedHome.isEmpty() ? QByteArray("-") : savedHome);

    const passwd *account = ::getpwuid(::getuid());
    QVERIFY(account);
    // The "~" rows expect the account's pw_dir, whatever the environment says.
    path.replace(u'~', QFile::decodeName(account->pw_dir));
    QCOMPARE(found, path);
}

void StoredPortTest::keepsEveryKeyOfWritersAtOnce()
{
    // Eight simulators started together, each recording its device under a port number of its
    // own, while the panel stores its port as the dialog's OK does: every key is there afterwards.
    constexpr int kWriters = 8;
    // Each of the three rounds starts from a new file that holds only COM9.
    constexpr int kRounds = 3;
    test::TempStore temp;
    for (int round = 0; round < kRounds; ++round) {
        QFile::remove(temp.filePath());
        temp.set(QStringLiteral("Ports/COM9"), QStringLiteral("/dev/ttyUSB0"));
        std::vector<std::unique_ptr<QProcess>> simulators;
        for (int i = 1; i <= kWriters; ++i) {
            simulators.push_back(std::make_unique<QProcess>());
            simulators.back()->start(QStringLiteral(ORVEL_PROJECTOR_SIM),
                                     {QStringLiteral("--store"), QString::number(i)});
            // The panel writes while half the simulators are already started and half are not, so
            // its write overlaps theirs. Its port is 10, 11 and then 12, so a value left from the
            // round before cannot pass.
            if (i == kWriters / 2) {
                settings::SettingsStore panel;
                QVERIFY2(port::storePortNumber(panel, qint16(10 + round)), qPrintable(panel.writeFailure()));
            }
        }
        QStringList devices;
        for (const auto &simulator : simulators) {
            // Waits up to 20 s for a line or for the process to end. A process that ended without
            // printing gives an empty line, which fails the next check.
            QTRY_VERIFY_WITH_TIMEOUT(simulator->canReadLine() || simulator->state() == QProcess::NotRunning,
                                     20'000);
            devices << QString::fromLocal8Bit(simulator->readLine()).trimmed();
            QVERIFY(!devices.last().isEmpty());
        }
        // A simulator may print its device before it writes the store: each is given time to.
        const auto allStored = [&] {
            for (int i = 1; i <= kWriters; ++i) {
                // The index is i - 1 because the port numbers start at 1.
                if (temp.value(QStringLiteral("Ports/COM%1").arg(i)).toString() != devices[i - 1])
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allStored(), 10'000);
        for (const auto &simulator : simulators) {
            // A simulator must print nothing to standard error.
            QCOMPARE(simulator->readAllStandardError(), QByteArray());
            // The simulators are killed here, and each is waited for, for up to 5 s.
            simulator->kill();
            simulator->waitForFinished(5'000);
        }
        // Checked again after every simulator has ended, so no late write dropped a key.
        for (int i = 1; i <= kWriters; ++i)
            QCOMPARE(temp.value(QStringLiteral("Ports/COM%1").arg(i)).toString(), devices[i - 1]);
        QCOMPARE(temp.value(QStringLiteral("StartUP/ComPort")).toString(), QString::number(10 + round));
        // COM9, written before the writers started, must outlast all of them.
        QCOMPARE(temp.value(QStringLiteral("Ports/COM9")).toString(), QStringLiteral("/dev/ttyUSB0"));
        // No lock file is left behind once the writers are done.
        QVERIFY(!QFile::exists(temp.filePath() + QStringLiteral(".lock")));
    }
}

void StoredPortTest::neverWritesOverAStoreItCannotRead_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("its look fails") << int(Fault::Look);
    QTest::newRow("its read fails") << int(Fault::Read);
}

void StoredPortTest::neverWritesOverAStoreItCannotRead()
{
    QFETCH(int, fault);
    test::TempStore temp;
    const QByteArray before = "[StartUP]\nComPort=3\n[Ports]\nCOM3=/dev/ttyUSB0\n";
    temp.writeRaw(before);
    // The path is set while g_fault is still None, so fstat and read never compare against a
    // half-written value.
    g_faultyFile = QFile::encodeName(temp.filePath());
    settings::SettingsStore store;
    // The store is made first, so only the write below sees the fault.
    g_fault = Fault(fault);
    const bool written =
        store.writeText(QStringLiteral("Ports"), QStringLiteral("COM5"), QStringLiteral("/dev/pts/7"));
    // Read before the fault is switched off; the write's failed read is what set it.
    const QString readFailure = store.readFailure();
    // Switched off before any check that may return, so a failed check does not leave every later
    // read of the file failing.
    g_fault = Fault::None;
    QVERIFY(!written);
    QVERIFY2(store.writeFailure().contains(temp.filePath()), qPrintable(store.writeFailure()));
    QVERIFY2(store.writeFailure().contains(QString::fromLocal8Bit(std::strerror(EIO))),
             qPrintable(store.writeFailure()));
    // The write failure is the read failure that caused it.
    QCOMPARE(readFailure, store.writeFailure());
    QCOMPARE(temp.readRaw(), before);
    // Once reads work again, the same write succeeds and COM3 is kept.
    QVERIFY(store.writeText(QStringLiteral("Ports"), QStringLiteral("COM5"), QStringLiteral("/dev/pts/7")));
    QCOMPARE(temp.value(QStringLiteral("Ports/COM3")).toString(), QStringLiteral("/dev/ttyUSB0"));
}

// Whether an existing lock is taken over depends on its holder and age. A QLockFile held in this
// process, or a PID that is still running, is never taken over, however old. A reaped PID is taken
// over at once. An empty lock is taken over only once it is old: at 60 s, not at 0. A FIFO is
// never taken over.
void StoredPortTest::takesOverOnlyStaleLocks_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<int>("ageS");
    QTest::addColumn<bool>("takenOver");
    QTest::newRow("a live writer's, an hour old") << "live writer" << 3600 << false;
    QTest::newRow("a live program's, an hour old, without its flock") << "live program" << 3600 << false;
    QTest::newRow("an ended program's, just made") << "ended program" << 0 << true;
    QTest::newRow("a nameless one, just made") << "nameless" << 0 << false;
    QTest::newRow("a nameless one, a minute old") << "nameless" << 60 << true;
    QTest::newRow("a FIFO") << "fifo" << 3600 << false;
}

void StoredPortTest::takesOverOnlyStaleLocks()
{
    QFETCH(QString, holder);
    QFETCH(int, ageS);
    QFETCH(bool, takenOver);
    test::TempStore temp;
    temp.set(QStringLiteral("StartUP/ComPort"), QStringLiteral("2"));
    // The lock file's path is the store's path with ".lock" added.
    const QString lockPath = temp.filePath() + QStringLiteral(".lock");

    QLockFile liveWriter(lockPath);
    QProcess liveProgram;
    const auto writeLock = [&lockPath](const QByteArray &text) {
        QFile file(lockPath);
        // NewOnly fails if the file already exists, so writeLock never writes over a lock.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        file.write(text);
    };
    if (holder == u"live writer") {
        QVERIFY(liveWriter.tryLock());
    } else if (holder == u"live program") {
        liveProgram.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(liveProgram.waitForStarted());
        // The lock names the running sleep's PID and program name, followed by an empty line, but
        // the process holds no flock.
        writeLock(QByteArray::number(liveProgram.processId()) + "\nsleep\n\n");
    } else if (holder == u"ended program") {
        // The child exits at once through _exit, which skips its exit handlers. waitpid reaps it,
        // so the PID written below belongs to no living process.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        QVERIFY(child > 0);
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        writeLock(QByteArray::number(child) + "\norvel-projector-sim\n\n");
    } else if (holder == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
    } else {
        writeLock(QByteArray());
    }
    // An age of 0 sets the lock's times to now.
    backdate(lockPath, ageS);

    const test::HangGuard guard(20);
    settings::SettingsStore store;
    // A 300 ms wait makes the rows with a held lock fail quickly.
    store.setLockWait(300ms);
    const bool written = port::storePortNumber(store, 4);
    QCOMPARE(written, takenOver);
    if (takenOver) {
        QCOMPARE(port::storedPortNumber(store), std::optional<qint16>(4));
        QVERIFY(!QFile::exists(lockPath));
    } else {
        const QString why = holder == u"fifo" ? QStringLiteral("is not a regular file")
                                              : QStringLiteral("another program is writing it");
        QVERIFY2(store.writeFailure().contains(why), qPrintable(store.writeFailure()));
        QCOMPARE(port::storedPortNumber(store), std::optional<qint16>(2));
        // A lock that is not taken over is left in place.
        QVERIFY(QFile::exists(lockPath));
    }
    if (holder == u"live program") {
        // The failure names the lock's holder as "sleep, process <pid>".
        QVERIFY(
            store.writeFailure().contains(QStringLiteral("sleep, process %1").arg(liveProgram.processId())));
        liveProgram.kill();
        liveProgram.waitForFinished();
        // Its program gone, the lock is taken over at once.
        QVERIFY2(port::storePortNumber(store, 5), qPrintable(store.writeFailure()));
    }
    if (holder == u"live writer") {
        liveWriter.unlock();
        // Once the QLockFile is released, the write goes through.
        QVERIFY2(port::storePortNumber(store, 5), qPrintable(store.writeFailure()));
    }
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(StoredPortTest)
#include "tst_storedport.moc"
