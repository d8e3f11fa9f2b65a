// The fleet's plain logic: the configuration and its faults, replies read into readings,
// the back-off, the exposition and the status page, and the HTTP request reader.

#include "fleet/config.h"
#include "fleet/exposition.h"
#include "fleet/http.h"
#include "fleet/poller.h"
#include "fleet/readings.h"
#include "fleet/statuspage.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace orvel;
using namespace orvel::fleet;
using namespace std::chrono_literals;

namespace {

// Builds a record that carries only an id and a fixed TCP port. Every reading and time stamp keeps
// the record's defaults, so each test sets just the fields it checks.
UnitRecord unit(const QString &id)
{
    UnitRecord u;
    u.config.id = id;
    u.config.port = QStringLiteral("tcp://127.0.0.1:7001");
    return u;
}

// Each sample line of a rendering: name{labels} value.
QStringList sampleLines(const QByteArray &text)
{
    QStringList out;
    // A rendering ends in a newline, so splitting it leaves an empty last piece. That piece is
    // skipped along with the # HELP and # TYPE lines.
    for (const QByteArray &line : text.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            out << QString::fromUtf8(line);
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test. A slot named X_data adds the rows for slot X, and X's
// QFETCH calls read the current row's columns by name and type.
class tst_Fleet final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void durations_data();
    void durations();
    void listenAddresses_data();
    void listenAddresses();
    void soundConfiguration();
    void configurationFaults_data();
    void configurationFaults();
    void everyFaultListed();

    void valueFields_data();
    void valueFields();
    void conditionSums_data();
    void conditionSums();
    void conditionLabelsAreThePanelsTexts();
    void powerAndInput_data();
    void powerAndInput();
    void replyTimesMedian();

    void backoff_data();
    void backoff();

    void labelEscaping_data();
    void labelEscaping();
    void oneHelpAndTypePerFamily();
    void fractionsAsTheDoubleWrites_data();
    void fractionsAsTheDoubleWrites();
    void labelsFollowTheConfiguration();
    void bucketsAreCumulative();
    void staleValuesLeftOut();
    void metricsCacheWritesWhatAFullRenderingWrites_data();
    void metricsCacheWritesWhatAFullRenderingWrites();
    void statusPageEscapesAndSortsWorstFirst();

    void requestReader_data();
    void requestReader();
    void requestHeadLimitInPieces();
    void routes_data();
    void routes();
};

// An accepted duration is one positive integer followed by ms, s, m or h, up to one day. For
// example, "10m" is 10 × 60000 = 600000 ms and "24h" is 86400000 ms.
void tst_Fleet::durations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms"); // -1: refused
    QTest::newRow("seconds") << "60s" << qint64(60000);
    QTest::newRow("minutes") << "10m" << qint64(600000);
    QTest::newRow("milliseconds") << "100ms" << qint64(100);
    QTest::newRow("hour") << "1h" << qint64(3600000);
    QTest::newRow("a day") << "24h" << qint64(86400000);
    // One hour past the 24h row is refused, so the ceiling lies between 86400000 and 90000000 ms.
    QTest::newRow("past a day") << "25h" << qint64(-1);
    QTest::newRow("no unit") << "60" << qint64(-1);
    QTest::newRow("zero") << "0s" << qint64(-1);
    QTest::newRow("fraction") << "1.5s" << qint64(-1);
    QTest::newRow("negative") << "-2s" << qint64(-1);
    QTest::newRow("space") << "2 s" << qint64(-1);
    QTest::newRow("unknown unit") << "2d" << qint64(-1);
    // A duration has exactly one number and one unit; compound forms are refused rather than
    // summed.
    QTest::newRow("two parts") << "1m30s" << qint64(-1);
    // Fourteen digits of seconds are far past the one-day ceiling. The text must come back
    // refused, not as a wrapped millisecond count.
    QTest::newRow("huge") << "99999999999999s" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void tst_Fleet::durations()
{
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    const std::optional<Milliseconds> d = parseDuration(text.toStdString());
    // An empty optional is folded into -1, so one column covers both accepted and refused text.
    QCOMPARE(d ? d->count() : qint64(-1), ms);
}

// A listen address is host:port. The port is a decimal from 0 to 65535, the host must not be
// empty, and an IPv6 host must be bracketed.
void tst_Fleet::listenAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::newRow("loopback") << "127.0.0.1:9790"
                              << "127.0.0.1" << 9790;
    QTest::newRow("any port") << "127.0.0.1:0"
                              << "127.0.0.1" << 0;
    QTest::newRow("name") << "localhost:9790"
                          << "localhost" << 9790;
    // The brackets are stripped from the host that is returned. The same address without brackets,
    // in the next row, is refused.
    QTest::newRow("ipv6") << "[::1]:9790"
                          << "::1" << 9790;
    QTest::newRow("ipv6 unbracketed") << "::1:9790"
                                      << "" << 0;
    QTest::newRow("no port") << "127.0.0.1"
                             << "" << 0;
    QTest::newRow("port too big") << "127.0.0.1:65536"
                                  << "" << 0;
    QTest::newRow("no host") << ":9790"
                             << "" << 0;
    QTest::newRow("word port") << "127.0.0.1:http"
                               << "" << 0;
    QTest::newRow("bad name") << "a b:1"
                              << "" << 0;
}

void tst_Fleet::listenAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    const std::optional<ListenAddress> address = parseListen(text);
    // An empty host column marks a refused row, so a result must exist exactly when a host is
    // expected.
    QCOMPARE(address.has_value(), !host.isEmpty());
    if (address) {
        QCOMPARE(address->host, host);
        QCOMPARE(int(address->port), port);
    }
}

void tst_Fleet::soundConfiguration()
{
    // The raw string literal keeps the YAML indentation and its trailing comment as written. The
    // durations use the same forms parseDuration accepts.
    const ConfigResult result = parseConfig(R"(listen: 127.0.0.1:9790
poll:
  status: 60s          # power and condition
  lamp: 10m
  reply_timeout: 2s
  gap: 100ms
  max_backoff: 10m
units:
  - id: b12-101
    port: rfc2217://ts-b12:7001
    building: B12
    room: "101"
    rated_lamp_hours: 4000
    hold: false
  - id: b12_102.a
    port: /dev/serial/by-id/usb-x
  - id: lab
    port: COM3
    hold: true
)");
    // On failure, the message shows the first fault, using "f" as the file name. With no faults,
    // the message is empty.
    QVERIFY2(result.sound(),
             qPrintable(result.faults.empty() ? QString() : result.faults.front().toString("f")));
    const Config &c = result.config;
    QCOMPARE(c.listen.port, quint16(9790));
    QCOMPARE(c.poll.status, Milliseconds(60s));
    QCOMPARE(c.poll.lamp, Milliseconds(10min));
    QCOMPARE(c.poll.gap, Milliseconds(100ms));
    QCOMPARE(c.units.size(), std::size_t(3));
    // The quoted room "101" stays a string, not a number.
    QCOMPARE(c.units[0].room, QStringLiteral("101"));
    // Rated hours are optional. value_or(0) lets a missing value fail the comparison with 4000.0.
    QCOMPARE(c.units[0].ratedLampHours.value_or(0), 4000.0);
    QVERIFY(!c.units[0].hold);
    QVERIFY(c.units[2].hold);
    // comPortNumber reads the number from a COMn name, here 3 from COM3.
    QCOMPARE(comPortNumber(c.units[2].port), 3);
    // An empty file and an empty list are a fleet of none.
    QVERIFY(parseConfig("").sound());
    QVERIFY(parseConfig("units: []\n").sound());
}

// Each row gives a faulty file, the 1-based line and column the fault should point at, and words
// its message should contain. A fault about an unknown or repeated key points at the key. A fault
// about a bad value points at the value's first character. A missing key points at the start of
// the unit's mapping.
void tst_Fleet::configurationFaults_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("words");
    QTest::newRow("unknown key at the top")
        << QByteArray("listen: 127.0.0.1:9790\nlisten_on: x\n") << 2 << 1 << "unknown key \"listen_on\"";
    // "    colour" begins after four spaces, so the key sits at column 5.
    QTest::newRow("unknown key of a unit")
        << QByteArray("units:\n  - id: a\n    port: COM1\n    colour: red\n") << 4 << 5
        << "unknown key \"colour\"";
    QTest::newRow("unknown poll key")
        << QByteArray("poll:\n  staus: 60s\n") << 2 << 3 << "unknown key \"staus\"";
    // In "  - id: a" the value a is at column 9: two spaces, the dash, a space, "id:" and another
    // space come first.
    QTest::newRow("duplicate id") << QByteArray(
                                         "units:\n  - id: a\n    port: COM1\n  - id: a\n    port: COM2\n")
                                  << 4 << 9 << "used by another unit";
    QTest::newRow("duplicate port") << QByteArray(
                                           "units:\n  - id: a\n    port: COM1\n  - id: b\n    port: COM1\n")
                                    << 5 << 11 << "port of another unit";
    QTest::newRow("bad duration") << QByteArray("poll:\n  status: 60\n") << 2 << 11 << "no duration";
    QTest::newRow("bad gap") << QByteArray("poll:\n  gap: fast\n") << 2 << 8 << "no duration";
    QTest::newRow("bad listen") << QByteArray("listen: 127.0.0.1\n") << 1 << 9 << "no address to listen on";
    QTest::newRow("bad server address")
        << QByteArray("units:\n  - id: a\n    port: tcp://host\n") << 3 << 11 << "not a server address";
    // Inside YAML double quotes, \e is the escape character, so the device path that is read holds
    // a control character. The column is that of the opening quote.
    QTest::newRow("device path with a control character")
        << QByteArray("units:\n  - id: a\n    port: \"/dev/ttyUSB0\\e[2J\"\n") << 3 << 11
        << "control character";
    // COM16 is refused, while COM1 to COM3 are accepted in other rows.
    QTest::newRow("bad port name") << QByteArray("units:\n  - id: a\n    port: COM16\n") << 3 << 11
                                   << "is no port";
    QTest::newRow("bad id") << QByteArray("units:\n  - id: \"a b\"\n    port: COM1\n") << 2 << 9
                            << "no unit id";
    // Both "no id" and "no port" point at column 5, where the unit's mapping starts after "  - ".
    QTest::newRow("no id") << QByteArray("units:\n  - port: COM1\n") << 2 << 5 << "has no id";
    QTest::newRow("no port") << QByteArray("units:\n  - id: a\n") << 2 << 5 << "has no port";
    QTest::newRow("hold not a flag") << QByteArray("units:\n  - id: a\n    port: COM1\n    hold: maybe\n")
                                     << 4 << 11 << "neither true nor false";
    // In "    rated_lamp_hours: -1" the minus sign is at column 23, so a negative number is
    // refused at the value itself.
    QTest::newRow("rated hours") << QByteArray(
                                        "units:\n  - id: a\n    port: COM1\n    rated_lamp_hours: -1\n")
                                 << 4 << 23 << "no number of hours";
    QTest::newRow("repeated key") << QByteArray("poll:\n  gap: 1s\n  gap: 2s\n") << 3 << 3 << "given twice";
    QTest::newRow("units not a list") << QByteArray("units: 3\n") << 1 << 8 << "a list of units";
    QTest::newRow("unit not a mapping") << QByteArray("units:\n  - a\n") << 2 << 5 << "a mapping";
    QTest::newRow("building a list") << QByteArray("units:\n  - id: a\n    port: COM1\n    building: [1]\n")
                                     << 4 << 15 << "a single value";
    QTest::newRow("not yaml") << QByteArray("units: [\n") << 2 << 1 << "not readable as YAML";
    // The top of the file must be a mapping; a list there is refused at its first character.
    QTest::newRow("top a list") << QByteArray("- 1\n") << 1 << 1 << "must be a mapping";
}

void tst_Fleet::configurationFaults()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, words);
    const ConfigResult result = parseConfig(text);
    QVERIFY(!result.sound());
    QVERIFY(result.config.units.empty()); // nothing of a faulty file is put in force
    // A file may yield several faults. The row passes if any one message contains the expected
    // words, and that fault's position is what gets checked.
    const auto it = std::find_if(result.faults.begin(), result.faults.end(),
                                 [&](const ConfigFault &f) { return f.message.contains(words); });
    QVERIFY2(it != result.faults.end(), qPrintable(result.faults.front().toString(QStringLiteral("f"))));
    QCOMPARE(it->line, line);
    QCOMPARE(it->column, column);
    // toString puts the given file name, the line and the column, each followed by a colon, before
    // the message.
    QVERIFY(it->toString(QStringLiteral("fleet.yaml"))
                .startsWith(QStringLiteral("fleet.yaml:%1:%2: ").arg(line).arg(column)));
}

void tst_Fleet::everyFaultListed()
{
    const ConfigResult result =
        parseConfig("listen: nowhere\npoll:\n  status: 1x\nunits:\n  - id: a\n    port: COM1\n"
                    "  - id: a\n    port: tcp://\n    extra: 1\n");
    QCOMPARE(result.faults.size(), std::size_t(5)); // listen, status, duplicate id, address, key
    // Parsing goes on past the first fault, and the faults come out in order of line, never going
    // back.
    int last = 0;
    for (const ConfigFault &fault : result.faults) {
        QVERIFY(fault.line >= last);
        last = fault.line;
    }
}

// A value reply is exactly five bytes: four characters holding a right-justified decimal, then a
// carriage return.
void tst_Fleet::valueFields_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("value"); // -1: none
    QTest::newRow("one") << QByteArray("   1\r") << 1;
    QTest::newRow("sixteen") << QByteArray("  16\r") << 16;
    QTest::newRow("four digits") << QByteArray("1234\r") << 1234;
    QTest::newRow("zero") << QByteArray("   0\r") << 0;
    // Four characters without the closing carriage return are not a value.
    QTest::newRow("no CR") << QByteArray("   1") << -1;
    QTest::newRow("short") << QByteArray("12\r") << -1;
    // A lone ACK byte is a reply that carries no value.
    QTest::newRow("ACK") << QByteArray("\x06") << -1;
    QTest::newRow("spaces only") << QByteArray("    \r") << -1;
    QTest::newRow("space inside") << QByteArray(" 1 2\r") << -1;
    QTest::newRow("letter") << QByteArray("  1A\r") << -1;
    // A second carriage return makes six bytes, which is refused, so the length must be exactly
    // five.
    QTest::newRow("longer") << QByteArray("   1\r\r") << -1;
    QTest::newRow("CR inside") << QByteArray("  \r1\r") << -1;
}

void tst_Fleet::valueFields()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, value);
    // value_or(-1) folds "no value" into the -1 used by the refused rows.
    QCOMPARE(valueField(reply).value_or(-1), value);
}

// A condition reply is a sum of seven bits. For example, 24 = 8 + 16 reads as lamp_life_low and
// lamp_burn_out, and 127 sets all seven. 128 lies outside them, so that reply is not read at all.
void tst_Fleet::conditionSums_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("held"); // empty: normal
    QTest::addColumn<bool>("read");
    QTest::newRow("normal") << QByteArray("   0\r") << QStringList() << true;
    QTest::newRow("temp high") << QByteArray("   1\r") << QStringList{"temp_high"} << true;
    QTest::newRow("burn-out") << QByteArray("  16\r") << QStringList{"lamp_burn_out"} << true;
    QTest::newRow("fan and cover") << QByteArray("   6\r") << QStringList{"fan_error", "cover_open"} << true;
    QTest::newRow("life low and burn-out")
        << QByteArray("  24\r") << QStringList{"lamp_life_low", "lamp_burn_out"} << true;
    QTest::newRow("every one") << QByteArray(" 127\r")
                               << QStringList{"temp_high",     "fan_error",     "cover_open",
                                              "lamp_life_low", "lamp_burn_out", "lamp_ignition_failure",
                                              "temp_abnormal"}
                               << true;
    QTest::newRow("beyond the bits") << QByteArray(" 128\r") << QStringList() << false;
    QTest::newRow("garbled") << QByteArray("  X1\r") << QStringList() << false;
}

void tst_Fleet::conditionSums()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, held);
    QFETCH(bool, read);
    const std::optional<int> bits = readCondition(reply);
    QCOMPARE(bits.has_value(), read);
    if (!read)
        return;
    // A time stamp of 0 against a default RenderContext makes the condition count as read, so its
    // lines are written.
    UnitRecord u = unit(QStringLiteral("a"));
    u.conditionBits = *bits;
    u.conditionAtMs = 0;
    RenderContext context;
    const QStringList lines = sampleLines(renderMetrics({&u}, context));
    QStringList ones;
    for (const QString &line : lines) {
        // Collects the labels of the condition samples whose value is 1, in the order they are
        // written.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^orvel_condition\\{unit=\"a\",condition=\"(\\w+)\"\\} 1$"))
                .match(line);
        if (m.hasMatch())
            ones << m.captured(1);
    }
    // With no bit set, the only condition at 1 is normal.
    QCOMPARE(ones, held.isEmpty() ? QStringList{"normal"} : held);
    // Each of the seven bits plus normal gets one sample, 0 or 1, so a fresh reading always writes
    // eight condition lines.
    QCOMPARE(lines.filter(QStringLiteral("orvel_condition{")).size(), 8);
}

void tst_Fleet::conditionLabelsAreThePanelsTexts()
{
    // Each bit alone is a value the panel's status table knows, with the text the label stands for.
    for (const ConditionBit &bit : kConditionBits) {
        // Builds the reply for one bit alone, e.g. value 16 becomes "  16\r".
        const QByteArray reply = QByteArray::number(bit.value).rightJustified(4, ' ') + '\r';
        // The panel's text for that reply must equal the bit's statusText, which is kept as a byte
        // view without a terminator and so is copied with its size.
        QCOMPARE(statusTextFor(query::kCondition, reply).value_or(QString()),
                 QString::fromLatin1(bit.statusText.data(), qsizetype(bit.statusText.size())));
    }
    QCOMPARE(statusTextFor(query::kCondition, "   0\r").value_or(QString()), QStringLiteral(" Normal"));
    // A sum is unknown to the panel: its display keeps its text; the fleet reads it bit by bit.
    QVERIFY(!statusTextFor(query::kCondition, "   3\r"));
}

// POWR replies read 1 as on and 0 as standby. TLPS replies read 1 as standby, 2 as cooling and 3
// as warming. Any other value is garbled and yields an empty reading.
void tst_Fleet::powerAndInput_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("reading"); // empty: garbled
    QTest::newRow("power on") << "POWR????" << QByteArray("   1\r") << "on";
    QTest::newRow("power standby") << "POWR????" << QByteArray("   0\r") << "standby";
    QTest::newRow("power 2") << "POWR????" << QByteArray("   2\r") << "";
    QTest::newRow("power ACK") << "POWR????" << QByteArray("\x06") << "";
    QTest::newRow("lamp status cooling") << "TLPS   1" << QByteArray("   2\r") << "cooling";
    QTest::newRow("lamp status warming") << "TLPS   1" << QByteArray("   3\r") << "warming";
    QTest::newRow("lamp status standby") << "TLPS   1" << QByteArray("   1\r") << "standby";
    QTest::newRow("lamp status 5") << "TLPS   1" << QByteArray("   5\r") << "";
    QTest::newRow("input computer") << "ICHK????" << QByteArray("   1\r") << "computer";
    QTest::newRow("input dvi") << "ICHK????" << QByteArray("   2\r") << "dvi";
    QTest::newRow("input s-video") << "ICHK????" << QByteArray("   3\r") << "s_video";
    QTest::newRow("input video") << "ICHK????" << QByteArray("   4\r") << "video";
    // An input number outside the known four still reads, as unknown, unlike power 2, which is
    // garbled.
    QTest::newRow("input 5") << "ICHK????" << QByteArray("   5\r") << "unknown";
    QTest::newRow("input garbled") << "ICHK????" << QByteArray("??\r") << "";
}

void tst_Fleet::powerAndInput()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, reply);
    QFETCH(QString, reading);
    QString got;
    // Power and lamp status both come back as a PowerState, used as an index into the same name
    // table. Any other command is read as an input.
    if (command == u"POWR????") {
        if (const auto p = readPower(reply))
            got = QString::fromLatin1(kPowerStateNames[std::size_t(*p)].data());
    } else if (command == u"TLPS   1") {
        if (const auto p = readLampStatus(reply))
            got = QString::fromLatin1(kPowerStateNames[std::size_t(*p)].data());
    } else if (const auto i = readInput(reply)) {
        got = QString::fromLatin1(kInputNames[std::size_t(*i)].data());
    }
    QCOMPARE(got, reading);
}

void tst_Fleet::replyTimesMedian()
{
    ReplyTimes t;
    // With no times added, there is no median.
    QVERIFY(!t.median());
    t.add(0.3);
    t.add(0.1);
    t.add(0.2);
    // median returns a float, so the middle of 0.1, 0.2 and 0.3 is compared with 0.2f.
    QCOMPARE(*t.median(), 0.2f);
    for (int i = 0; i < 100; ++i)
        t.add(1.0);
    QCOMPARE(*t.median(), 1.0); // only the latest count
    // count totals every add, 3 + 100 = 103, whatever the median is taken over.
    QCOMPARE(t.count, quint64(103));
}

void tst_Fleet::backoff_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<double>("jitter");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("first") << 1 << 0.5 << qint64(1000);
    QTest::newRow("second") << 2 << 0.5 << qint64(2000);
    QTest::newRow("third") << 3 << 0.5 << qint64(4000);
    // Ten failures give 2^9 s = 512000 ms, just under the cap. Eleven would give 1024 s, so that
    // row is held at 600000.
    QTest::newRow("tenth") << 10 << 0.5 << qint64(512000);
    QTest::newRow("capped") << 11 << 0.5 << qint64(600000);
    // A thousand failures must still give the cap, not an overflowed shift.
    QTest::newRow("capped far on") << 1000 << 0.5 << qint64(600000);
    QTest::newRow("jitter low") << 3 << 0.0 << qint64(3200);
    QTest::newRow("jitter high") << 3 << 1.0 << qint64(4800);
    // The jitter is applied after the cap: 600000 × 1.2 = 720000.
    QTest::newRow("capped, jitter high") << 40 << 1.0 << qint64(720000);
}

void tst_Fleet::backoff()
{
    QFETCH(int, failures);
    QFETCH(double, jitter);
    QFETCH(qint64, ms);
    QCOMPARE(backoffDelay(failures, 1s, 10min, jitter).count(), ms);
}

// Only backslash, double quote and line feed are escaped in a label value. Any other text,
// non-ASCII included, is written as its UTF-8 bytes.
void tst_Fleet::labelEscaping_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("escaped");
    QTest::newRow("plain") << "Room 101" << QByteArray("Room 101");
    QTest::newRow("quote") << "the \"big\" room" << QByteArray("the \\\"big\\\" room");
    QTest::newRow("backslash") << "a\\b" << QByteArray("a\\\\b");
    QTest::newRow("line feed") << "a\nb" << QByteArray("a\\nb");
    // The three characters backslash, quote and line feed become six bytes.
    QTest::newRow("all three") << "\\\"\n" << QByteArray("\\\\\\\"\\n");
    QTest::newRow("utf-8") << QString::fromUtf8("Hörsaal ①") << QString::fromUtf8("Hörsaal ①").toUtf8();
}

void tst_Fleet::labelEscaping()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, escaped);
    QCOMPARE(escapeLabelValue(value), escaped);
    // The rendering must write the room label with the same escaping escapeLabelValue gives.
    UnitRecord u = unit(QStringLiteral("a"));
    u.config.room = value;
    const QByteArray text = renderMetrics({&u}, RenderContext{});
    QVERIFY(text.contains("room=\"" + escaped + "\""));
}

void tst_Fleet::fractionsAsTheDoubleWrites_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("unit");
    // Milliseconds from zero and below one second up to epoch-sized stamps, 2^41 and a negative
    // value.
    for (const qint64 ms :
         {qint64(0), qint64(1), qint64(10), qint64(999), qint64(1000), qint64(1001), qint64(1700000000000),
          qint64(1700000000100), qint64(1700000000120), qint64(1700000000123), qint64(1765594585007),
          qint64(4102444799999), qint64(1) << 41, -qint64(1500)})
        QTest::addRow("%lld ms", static_cast<long long>(ms)) << ms << qint64(1000);
    // Every percent from -1 to 101, with %% giving a literal percent sign in the row name.
    for (qint64 percent = -1; percent <= 101; ++percent)
        QTest::addRow("%lld %%", static_cast<long long>(percent)) << percent << qint64(100);
}

void tst_Fleet::fractionsAsTheDoubleWrites()
{
    // Seconds from milliseconds and ratios from percents are written without the double's general
    // conversion, and must read exactly as it writes them.
    QFETCH(qint64, count);
    QFETCH(qint64, unit);
    Exposition fast;
    Exposition general;
    // The unit column picks the writer: 1000 takes thousandths, 100 takes hundredths.
    if (unit == 1000)
        fast.sampleThousandths("x", "{unit=\"a\"", "}", count);
    else
        fast.sampleHundredths("x", "{unit=\"a\"", "}", count);
    // The general path divides as a double, e.g. 1700000000123 / 1000, and writes the result its
    // own way.
    general.sample("x", "{unit=\"a\"", "}", double(count) / double(unit));
    // take hands back the text written so far. Both paths must give the same bytes.
    QCOMPARE(fast.take(), general.take());
}

void tst_Fleet::labelsFollowTheConfiguration()
{
    // The labels are escaped once and kept with the record: a record whose configuration changed
    // is written with the new one.
    UnitRecord u = unit(QStringLiteral("a"));
    u.config.room = QStringLiteral("101");
    // The first rendering writes room 101 under id a. The record is then changed in place.
    QVERIFY(renderMetrics({&u}, RenderContext{}).contains("room=\"101\""));
    u.config.room = QStringLiteral("102 \"east\"");
    u.config.id = QStringLiteral("b");
    const QByteArray text = renderMetrics({&u}, RenderContext{});
    // The quotes of the new room are escaped in the rendering.
    QVERIFY(text.contains("room=\"102 \\\"east\\\"\""));
    QVERIFY(text.contains("orvel_up{unit=\"b\"}"));
    // Nothing labelled with the old id is left after the id changes.
    QVERIFY(!text.contains("unit=\"a\""));
}

void tst_Fleet::oneHelpAndTypePerFamily()
{
    std::vector<UnitRecord> units = {unit("a"), unit("b"), unit("c")};
    for (UnitRecord &u : units) {
        // Every reading is stamped, and rated hours and a last success are set, so the families
        // that depend on them are written too.
        u.powerAtMs = u.conditionAtMs = u.inputAtMs = u.lampUsedAtMs = u.lampLifeAtMs = 0;
        u.config.ratedLampHours = 4000;
        u.lastSuccessWallMs = 1;
    }
    const QByteArray text = renderMetrics({&units[0], &units[1], &units[2]}, RenderContext{});
    QSet<QString> help;
    QSet<QString> type;
    QString current;
    QSet<QString> closed; // a family's samples come together, after its HELP and TYPE
    // Walks the lines, taking the family from the latest HELP line and checking TYPE lines and
    // samples against it.
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty())
            continue;
        const QStringList words = line.split(u' ');
        if (line.startsWith(QStringLiteral("# HELP "))) {
            // words[2] is the metric name after "#" and "HELP". It must not have been seen before.
            QVERIFY2(!help.contains(words[2]), qPrintable(line));
            help.insert(words[2]);
            // A new HELP closes the family before it.
            if (!current.isEmpty())
                closed.insert(current);
            current = words[2];
        } else if (line.startsWith(QStringLiteral("# TYPE "))) {
            // TYPE must name the family whose HELP came just before it.
            QCOMPARE(words[2], current);
            QVERIFY(!type.contains(words[2]));
            type.insert(words[2]);
        } else {
            // A sample's name ends at '{' or at the space before its value. startsWith allows the
            // _bucket, _sum and _count suffixes.
            const QString name = line.left(line.indexOf(QRegularExpression(QStringLiteral("[{ ]"))));
            QVERIFY2(name.startsWith(current), qPrintable(line));
            QVERIFY(!closed.contains(current));
        }
    }
    const QStringList expected = {"orvel_up",
                                  "orvel_last_success_timestamp_seconds",
                                  "orvel_power_state",
                                  "orvel_condition",
                                  "orvel_input",
                                  "orvel_lamp_used_seconds",
                                  "orvel_lamp_life_remaining_ratio",
                                  "orvel_lamp_rated_seconds",
                                  "orvel_command_duration_seconds",
                                  "orvel_commands_total",
                                  "orvel_command_failures_total",
                                  "orvel_unit_info",
                                  "orvel_build_info"};
    // Exactly these thirteen families, each with one HELP and one TYPE.
    QCOMPARE(help, QSet<QString>(expected.begin(), expected.end()));
    QCOMPARE(type, help);
    QVERIFY(text.endsWith('\n'));
}

void tst_Fleet::bucketsAreCumulative()
{
    UnitRecord u = unit("a");
    // Six reply times with a sum of 0.004 + 0.02 + 0.02 + 0.3 + 3 + 30 = 33.344.
    for (const double s : {0.004, 0.02, 0.02, 0.3, 3.0, 30.0})
        u.replies.add(s);
    const QStringList lines = sampleLines(renderMetrics({&u}, RenderContext{}));
    double last = -1;
    double inf = -1;
    int buckets = 0;
    // Each bucket counts every time at or below its bound, so counts never fall from one bound to
    // the next.
    for (const QString &line : lines.filter(QStringLiteral("orvel_command_duration_seconds_bucket"))) {
        const double value = line.section(u' ', -1).toDouble();
        QVERIFY(value >= last);
        last = value;
        ++buckets;
        if (line.contains(QStringLiteral("le=\"+Inf\"")))
            inf = value;
    }
    // One bucket for each bound in kReplyBuckets, plus the +Inf bucket.
    QCOMPARE(buckets, int(kReplyBuckets.size()) + 1);
    // The +Inf bucket holds all six times.
    QCOMPARE(inf, 6.0);
    QVERIFY(lines.contains(QStringLiteral("orvel_command_duration_seconds_count{unit=\"a\"} 6")));
    // Three times are at or below 0.025: 0.004, 0.02 and 0.02.
    QVERIFY(
        lines.contains(QStringLiteral("orvel_command_duration_seconds_bucket{unit=\"a\",le=\"0.025\"} 3")));
    // All but the 30 s time are at or below 10, giving 5.
    QVERIFY(lines.contains(QStringLiteral("orvel_command_duration_seconds_bucket{unit=\"a\",le=\"10\"} 5")));
    QCOMPARE(lines.filter(QStringLiteral("_sum{")).first().section(u' ', -1).toDouble(), 33.344);
}

void tst_Fleet::staleValuesLeftOut()
{
    RenderContext context;
    // Power and condition age against the 60 s status interval; lamp readings age against the 10
    // min lamp interval. A reading exactly three intervals old is still written, and one
    // millisecond more leaves it out.
    context.poll.status = 60s;
    context.poll.lamp = 10min;
    context.nowMs = 10'000'000;
    UnitRecord u = unit("a");
    u.up = true;
    u.power = PowerState::On;
    u.powerAtMs = context.nowMs - 3 * 60'000; // three intervals: still shown
    u.conditionAtMs = context.nowMs - 3 * 60'000 - 1;
    u.lampUsedSeconds = 3600;
    // The lamp-used reading is 1800001 ms old, one past three lamp intervals.
    u.lampUsedAtMs = context.nowMs - 3 * 600'000 - 1;
    u.lampLifePercent = 50;
    // The lamp-life reading is one lamp interval old, well inside three.
    u.lampLifeAtMs = context.nowMs - 600'000;
    const QByteArray text = renderMetrics({&u}, context);
    QVERIFY(text.contains("orvel_power_state{unit=\"a\",state=\"on\"} 1"));
    QVERIFY(!text.contains("orvel_condition{"));
    QVERIFY(!text.contains("orvel_lamp_used_seconds{"));
    // 50 percent is written as the ratio 0.5.
    QVERIFY(text.contains("orvel_lamp_life_remaining_ratio{unit=\"a\"} 0.5"));
    // The input time stamp is left at its default, and no input line comes out.
    QVERIFY(!text.contains("orvel_input{"));
    // An old power reading says nothing any more: the unit's state is unknown.
    u.powerAtMs = context.nowMs - 3 * 60'000 - 1;
    // Unlike condition, the power family still writes a sample, with state unknown.
    QVERIFY(renderMetrics({&u}, context).contains("orvel_power_state{unit=\"a\",state=\"unknown\"} 1"));
}

namespace {

// What happens to the second unit (or the fleet) between two scrapes.
enum class Change
{
    Nothing,
    Reply,
    Failure,
    Down,
    Power,
    Condition,
    Input,
    LampUsed,
    LampLife,
    StatusGoesStale,
    LampGoesStale,
    Room,
    RatedHours,
    UnitAdded,
    UnitsReordered,
    // Turns off orvel_build_info through context.buildInfo.
    BuildInfoLeftOut,
    RecordReplaced,
    RecordCopied,
};

} // namespace

void tst_Fleet::metricsCacheWritesWhatAFullRenderingWrites_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("textChanges");
    // Only the row in which nothing happens leaves the text unchanged.
    QTest::newRow("nothing") << int(Change::Nothing) << false;
    QTest::newRow("a reply") << int(Change::Reply) << true;
    QTest::newRow("a failure") << int(Change::Failure) << true;
    QTest::newRow("down") << int(Change::Down) << true;
    QTest::newRow("power") << int(Change::Power) << true;
    QTest::newRow("condition") << int(Change::Condition) << true;
    QTest::newRow("input") << int(Change::Input) << true;
    QTest::newRow("lamp used") << int(Change::LampUsed) << true;
    QTest::newRow("lamp life") << int(Change::LampLife) << true;
    QTest::newRow("status reading goes stale") << int(Change::StatusGoesStale) << true;
    QTest::newRow("lamp reading goes stale") << int(Change::LampGoesStale) << true;
    QTest::newRow("room renamed") << int(Change::Room) << true;
    QTest::newRow("rated hours") << int(Change::RatedHours) << true;
    QTest::newRow("unit added") << int(Change::UnitAdded) << true;
    QTest::newRow("units reordered") << int(Change::UnitsReordered) << true;
    QTest::newRow("build info left out") << int(Change::BuildInfoLeftOut) << true;
    QTest::newRow("a new record in the same place") << int(Change::RecordReplaced) << true;
    QTest::newRow("another unit's record copied over it") << int(Change::RecordCopied) << true;
}

void tst_Fleet::metricsCacheWritesWhatAFullRenderingWrites()
{
    // A unit whose readings stayed as they were keeps its lines from the last scrape: the text is
    // byte for byte what a rendering from nothing writes, whatever changed in between.
    QFETCH(int, change);
    QFETCH(bool, textChanges);
    RenderContext context;
    context.poll.status = 60s;
    context.poll.lamp = 10min;
    context.nowMs = 10'000'000;
    context.version = QStringLiteral("1.0");
    std::vector<UnitRecord> units;
    // Four units alike but for id and room, 100 to 103, each room taken from the count pushed so
    // far.
    for (const char *id : {"a", "b", "c", "d"}) {
        UnitRecord u = unit(QString::fromLatin1(id));
        u.config.room = QStringLiteral("10%1").arg(units.size());
        u.up = true;
        u.lastSuccessWallMs = 1'700'000'000'123;
        u.power = PowerState::On;
        // All readings are 1 s old, so each is fresh against both intervals.
        u.powerAtMs = u.conditionAtMs = context.nowMs - 1000;
        u.inputAtMs = u.lampUsedAtMs = u.lampLifeAtMs = context.nowMs - 1000;
        u.input = Input::Dvi;
        u.lampUsedSeconds = 3600;
        u.lampLifePercent = 75;
        u.replies.add(0.03);
        u.commands = 10;
        units.push_back(u);
    }
    // Reserving one more slot lets the UnitAdded case push a record without reallocating, so the
    // pointers into units stay valid.
    units.reserve(units.size() + 1);
    std::vector<const UnitRecord *> pointers;
    for (const UnitRecord &u : units)
        pointers.push_back(&u);

    MetricsCache cache;
    // The first render fills the cache. Both it and a render from the cache alone must match
    // renderMetrics.
    const QByteArray first = cache.render(pointers, context);
    QCOMPARE(first, renderMetrics(pointers, context));
    QCOMPARE(cache.render(pointers, context), first);

    // b is the second unit. It is changed in place, so the cache must notice a change behind the
    // same pointer.
    UnitRecord &b = units[1];
    switch (Change(change)) {
    case Change::Nothing:
        break;
    case Change::Reply:
        b.replies.add(0.004);
        ++b.commands;
        b.lastSuccessWallMs += 1000;
        break;
    case Change::Failure:
        ++b.failures[1];
        break;
    case Change::Down:
        b.up = false;
        break;
    case Change::Power:
        b.power = PowerState::Cooling;
        break;
    case Change::Condition:
        b.conditionBits = 4;
        break;
    case Change::Input:
        b.input = Input::Video;
        break;
    case Change::LampUsed:
        b.lampUsedSeconds += 60;
        break;
    case Change::LampLife:
        b.lampLifePercent = 74;
        break;
    case Change::StatusGoesStale:
        // Stamped exactly three intervals old, then the clock moves 1001 ms. b's readings are now
        // 181001 ms old and drop out, while the other units' 2001 ms readings stay.
        b.powerAtMs = b.conditionAtMs = context.nowMs - 3 * 60'000;
        context.nowMs += 1001;
        break;
    case Change::LampGoesStale:
        // As above for the lamp interval: 1800000 + 1001 ms old, so b's input and lamp lines drop
        // out.
        b.inputAtMs = b.lampUsedAtMs = b.lampLifeAtMs = context.nowMs - 3 * 600'000;
        context.nowMs += 1001;
        break;
    case Change::Room:
        b.config.room = QStringLiteral("east \"wing\"");
        break;
    case Change::RatedHours:
        b.config.ratedLampHours = 4000;
        break;
    case Change::UnitAdded:
        // The new unit e has only defaults; the reserve keeps &units[1] and the earlier pointers
        // valid.
        units.push_back(unit(QStringLiteral("e")));
        pointers.push_back(&units.back());
        break;
    case Change::UnitsReordered:
        // Swaps the first and third pointers, so a and c change places in the text.
        std::swap(pointers[0], pointers[2]);
        break;
    case Change::BuildInfoLeftOut:
        context.buildInfo = false;
        break;
    case Change::RecordReplaced:
        // A whole new record at the same address, with another id.
        b = unit(QStringLiteral("x"));
        break;
    case Change::RecordCopied:
        b = units[2]; // the same readings and labels as c, whose own lines are kept
        break;
    }
    const QByteArray second = cache.render(pointers, context);
    QCOMPARE(second, renderMetrics(pointers, context));
    // The text must change exactly when the row says it does.
    QCOMPARE(second != first, textChanges);
    // And once more, with nothing changed since.
    QCOMPARE(cache.render(pointers, context), second);
}

void tst_Fleet::statusPageEscapesAndSortsWorstFirst()
{
    RenderContext context;
    context.nowMs = 1000;
    UnitRecord ok = unit("a-ok");
    // ok is polled and up, with fresh power and condition readings.
    ok.polled = ok.up = true;
    ok.power = PowerState::On;
    ok.powerAtMs = ok.conditionAtMs = 1000;
    // The room holds every HTML special character: angle brackets, single and double quotes and
    // the ampersand.
    ok.config.room = QStringLiteral("<script>alert('x')</script> & \"co\"");
    UnitRecord down = unit("z-down");
    // down was polled but is not up, and carries a problem text.
    down.polled = true;
    down.problem = QStringLiteral("no reply to POWR????");
    UnitRecord fault = unit("m-fault");
    fault.polled = fault.up = true;
    fault.power = PowerState::On;
    fault.powerAtMs = fault.conditionAtMs = 1000;
    // Condition 16 is lamp_burn_out, so this unit is up but faulted.
    fault.conditionBits = 16;
    // The units are given best first; the page must list them worst first.
    const QString page = QString::fromUtf8(renderStatusPage({&ok, &down, &fault}, context));
    QVERIFY(!page.contains(QStringLiteral("<script>")));
    // The single quote is written as &#39; alongside the named entities for the other characters.
    QVERIFY(page.contains(
        QStringLiteral("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;co&quot;")));
    // The page asks the browser to reload itself.
    QVERIFY(page.contains(QStringLiteral("http-equiv=\"refresh\"")));
    const qsizetype zDown = page.indexOf(QStringLiteral("id=\"unit-z-down\""));
    const qsizetype mFault = page.indexOf(QStringLiteral("id=\"unit-m-fault\""));
    const qsizetype aOk = page.indexOf(QStringLiteral("id=\"unit-a-ok\""));
    // zDown > 0 also shows the first id was found. The order required is down, then fault, then
    // ok.
    QVERIFY(zDown > 0 && mFault > zDown && aOk > mFault);
    QVERIFY(page.contains(QStringLiteral("lamp_burn_out")));
}

void tst_Fleet::requestReader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    const int complete = int(RequestReader::State::Complete);
    const int malformed = int(RequestReader::State::Malformed);
    const int incomplete = int(RequestReader::State::Incomplete);
    QTest::newRow("get") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n") << complete
                         << QByteArray("GET") << QByteArray("/metrics");
    // Bare line feeds end lines as well as CR LF, and HTTP/1.0 is accepted.
    QTest::newRow("bare line feeds") << QByteArray("HEAD / HTTP/1.0\n\n") << complete << QByteArray("HEAD")
                                     << QByteArray("/");
    QTest::newRow("query") << QByteArray("GET /probe?target=a%20b HTTP/1.1\r\n\r\n") << complete
                           << QByteArray("GET") << QByteArray("/probe?target=a%20b");
    QTest::newRow("post") << QByteArray("POST /metrics HTTP/1.1\r\n\r\n") << complete << QByteArray("POST")
                          << QByteArray("/metrics");
    // A head not yet closed by an empty line stays Incomplete, waiting for more bytes.
    QTest::newRow("not yet ended") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << incomplete
                                   << QByteArray() << QByteArray();
    // A request line must have three parts; one without a version is malformed.
    QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << malformed << QByteArray() << QByteArray();
    // Only a target beginning with '/' is read; an absolute URL is refused.
    QTest::newRow("absolute target") << QByteArray("GET http://x/ HTTP/1.1\r\n\r\n") << malformed
                                     << QByteArray() << QByteArray();
    QTest::newRow("control in target")
        << QByteArray("GET /a\x01 HTTP/1.1\r\n\r\n") << malformed << QByteArray() << QByteArray();
    // The length is given because the bytes hold a NUL, which would end a QByteArray built from a
    // plain C string.
    QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00\n\n", 7) << malformed << QByteArray()
                            << QByteArray();
    // An empty line before any request line is malformed.
    QTest::newRow("empty line first") << QByteArray("\r\n\r\n") << malformed << QByteArray() << QByteArray();
}

void tst_Fleet::requestReader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    RequestReader whole;
    // feed returns the state reached after the bytes it was given.
    QCOMPARE(int(whole.feed(bytes)), state);
    // Byte by byte, the same.
    RequestReader pieces;
    // Fed one byte at a time, with CR and LF split across calls, the reader must reach the same
    // state.
    for (const char c : bytes)
        pieces.feed(QByteArrayView(&c, 1));
    QCOMPARE(int(pieces.state()), state);
    if (state == int(RequestReader::State::Complete)) {
        QCOMPARE(whole.request().method, method);
        QCOMPARE(whole.request().target, target);
        QCOMPARE(pieces.request().target, target);
    }
}

void tst_Fleet::requestHeadLimitInPieces()
{
    RequestReader reader;
    reader.feed("GET / HTTP/1.1\r\n");
    const QByteArray header = "X-Filler: " + QByteArray(100, 'x') + "\r\n";
    // fed counts bytes given so far, starting from the 16 bytes of "GET / HTTP/1.1\r\n".
    int fed = 16;
    // Each header is 112 bytes. The loop stops at 100 KiB in any case, so a reader that never
    // refuses cannot keep it running.
    while (reader.state() == RequestReader::State::Incomplete && fed < 100 * 1024) {
        reader.feed(header);
        fed += int(header.size());
    }
    QCOMPARE(reader.state(), RequestReader::State::TooLarge);
    // TooLarge must come once the limit is crossed, within one header and the request line's bytes
    // past it.
    QVERIFY(fed >= kLongestRequestHead && fed < kLongestRequestHead + header.size() + 16);
    // A head of just under the limit is read.
    RequestReader under;
    // 16 bytes of request line, 3 of "X: ", limit − 24 of filler and 4 of line ends make limit − 1
    // bytes.
    QByteArray head = "GET / HTTP/1.1\r\nX: " + QByteArray(kLongestRequestHead - 24, 'y') + "\r\n\r\n";
    QVERIFY(head.size() <= kLongestRequestHead);
    QCOMPARE(under.feed(head), RequestReader::State::Complete);
}

void tst_Fleet::routes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("metrics") << QByteArray("GET") << QByteArray("/metrics") << 200 << QByteArray("all");
    QTest::newRow("metrics head") << QByteArray("HEAD") << QByteArray("/metrics") << 200 << QByteArray("all");
    // The query is ignored on /metrics.
    QTest::newRow("metrics with query")
        << QByteArray("GET") << QByteArray("/metrics?x=1") << 200 << QByteArray("all");
    QTest::newRow("probe") << QByteArray("GET") << QByteArray("/probe?target=b12-101") << 200
                           << QByteArray("b12-101");
    // %2D in the target is decoded to '-' before the id is looked up.
    QTest::newRow("probe escaped") << QByteArray("GET") << QByteArray("/probe?target=b12%2D101") << 200
                                   << QByteArray("b12-101");
    // An id the probe page does not know gives 404.
    QTest::newRow("probe unknown") << QByteArray("GET") << QByteArray("/probe?target=x") << 404
                                   << QByteArray();
    // /probe without a target gives 400.
    QTest::newRow("probe no target") << QByteArray("GET") << QByteArray("/probe") << 400 << QByteArray();
    QTest::newRow("status page") << QByteArray("GET") << QByteArray("/") << 200 << QByteArray("page");
    QTest::newRow("healthy") << QByteArray("GET") << QByteArray("/-/healthy") << 200
                             << QByteArray("Healthy.\n");
    // A trailing slash is a different path and is not found.
    QTest::newRow("other") << QByteArray("GET") << QByteArray("/metrics/") << 404 << QByteArray();
    QTest::newRow("post") << QByteArray("POST") << QByteArray("/metrics") << 405 << QByteArray();
    QTest::newRow("put") << QByteArray("PUT") << QByteArray("/") << 405 << QByteArray();
    // Methods are matched case-sensitively, so lower-case get is not allowed.
    QTest::newRow("lower-case get") << QByteArray("get") << QByteArray("/") << 405 << QByteArray();
}

void tst_Fleet::routes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    Pages pages;
    // Stub pages return fixed bodies, so a row's body column shows which page answered.
    pages.metrics = [] { return Response{200, kMetricsContentType, "all", {}}; };
    pages.status = [] { return Response{200, "text/html", "page", {}}; };
    // The probe knows only b12-101 and answers with the id it was given.
    pages.probe = [](const QString &id) -> std::optional<Response> {
        if (id != u"b12-101")
            return std::nullopt;
        return Response{200, kMetricsContentType, id.toUtf8(), {}};
    };
    // route takes the request's method and target and picks a page.
    const Response response = route({method, target}, pages);
    QCOMPARE(response.status, status);
    // An empty body column means the body is not checked.
    if (!body.isEmpty())
        QCOMPARE(response.body, body);
    // A refused method must name the allowed ones in Allow.
    if (status == 405)
        QCOMPARE(response.allow, QByteArray("GET, HEAD"));
    // With false, the serialized bytes end with the blank line after the headers and still state
    // the body's length.
    const QByteArray head = serialize(response, false);
    QVERIFY(head.endsWith("\r\n\r\n"));
    QVERIFY(head.contains("Content-Length: " + QByteArray::number(response.body.size()) + "\r\n"));
}

// Runs every test slot under a QCoreApplication, without a GUI. The moc output is included because
// this source file declares a Q_OBJECT class.
QTEST_GUILESS_MAIN(tst_Fleet)
#include "tst_fleet.moc"
