/*
 * Reads the fleet configuration, a YAML mapping with listen, poll and units, into a Config
 * together with faults that carry a line and column. readConfigFile opens the path without
 * blocking, checks that it is a regular file no larger than kLargestConfig, and hands the bytes to
 * parseConfig. parseConfig loads the YAML and lets a Reader walk the root, the poll mapping and
 * each unit, collecting every fault instead of stopping at the first. The faults are then sorted
 * by place, and any fault at all empties the unit list, while listen and poll keep whatever was
 * read. The helpers for durations, listen addresses, unit ids and ports can also be called on
 * their own.
 */
#include "fleet/config.h"

#include "port/portmap.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel::fleet {

using port::PortMap;

using namespace std::chrono;

namespace {

// One duration suffix and the length it stands for; parseDuration multiplies the leading number by
// size.
struct DurationUnit
{
    std::string_view suffix;
    // The length of one of this unit, which also bounds the count: kLongestDuration divided by it
    // is the largest number allowed.
    milliseconds size;
};

// Longest suffix first, so that "ms" is not read as "m".
constexpr DurationUnit kDurationUnits[] = {
    {"ms", 1ms},
    {"s", 1s},
    {"m", 1min},
    {"h", 1h},
};

// No duration may exceed this; in minutes that is at most 1440m, in hours at most 24h.
constexpr milliseconds kLongestDuration = 24h;
// A rated_lamp_hours above this is a fault, as is any value not above 0.
constexpr double kMostRatedLampHours = 1e6;
// Counted in QString units, so a character outside the basic plane counts twice.
constexpr int kLongestFreeText = 200;

// Walks a parsed YAML tree, writing good values into the caller's structures and recording a fault
// for each bad one. A bad value leaves its target as it was, so defaults survive. readRoot is the
// entry point.
class Reader
{
public:
    std::vector<ConfigFault> faults;

    void fault(const YAML::Mark &mark, const QString &message)
    {
        faults.push_back({mark.is_null() ? 0 : mark.line + 1, mark.is_null() ? 0 : mark.column + 1, message});
    }

    static QString text(const YAML::Node &node) { return QString::fromStdString(node.Scalar()); }

    // The entries of a mapping, each key once; a repeated or non-text key is a fault.
    struct Entry
    {
        QString name;
        YAML::Node key;
        YAML::Node value;
    };

    // For duplicates, the first occurrence wins and later ones are dropped with a fault. For
    // example, "id: a" followed by "id: b" keeps a.
    std::vector<Entry> entries(const YAML::Node &map, const QString &where)
    {
        std::vector<Entry> out;
        std::set<QString> seen;
        for (auto it = map.begin(); it != map.end(); ++it) {
            const YAML::Node key = it->first;
            if (!key.IsScalar()) {
                fault(key.Mark(), QStringLiteral("%1: a key must be a plain name").arg(where));
                continue;
            }
            const QString name = text(key);
            if (!seen.insert(name).second) {
                fault(key.Mark(), QStringLiteral("%1: \"%2\" is given twice").arg(where, name));
                continue;
            }
            out.push_back({name, key, it->second});
        }
        return out;
    }

    void unknownKey(const YAML::Node &key, const QString &where, const char *known)
    {
        fault(
            key.Mark(),
            QStringLiteral("%1: unknown key \"%2\" (known: %3)").arg(where, text(key), QLatin1String(known)));
    }

    // A sequence, a mapping or an empty value is refused here, since yaml-cpp does not count a
    // null node as a scalar.
    std::optional<QString> scalar(const YAML::Node &node, const QString &what)
    {
        if (!node.IsScalar()) {
            fault(node.Mark(), QStringLiteral("%1: a single value is needed here").arg(what));
            return std::nullopt;
        }
        return text(node);
    }

    // On a fault, into keeps its previous value, so the default stays in effect.
    void duration(const YAML::Node &node, const QString &what, milliseconds &into)
    {
        const std::optional<QString> value = scalar(node, what);
        if (!value)
            return;
        const std::string bytes = value->toStdString();
        if (const std::optional<milliseconds> d = parseDuration(bytes))
            into = *d;
        else
            fault(node.Mark(),
                  QStringLiteral("%1: \"%2\" is no duration (a whole number and ms, s, m or h, as 2s or "
                                 "10m; at most 24h)")
                      .arg(what, *value));
    }

    // An empty value is no fault and leaves into unchanged.
    void freeText(const YAML::Node &node, const QString &what, QString &into)
    {
        if (node.IsNull())
            return;
        const std::optional<QString> value = scalar(node, what);
        if (!value)
            return;
        if (value->size() > kLongestFreeText) {
            fault(node.Mark(),
                  QStringLiteral("%1: longer than %2 characters").arg(what).arg(kLongestFreeText));
            return;
        }
        into = *value;
    }

    // An absent or empty poll leaves every interval at its default.
    void readPoll(const YAML::Node &node, PollSettings &poll)
    {
        if (node.IsNull())
            return;
        if (!node.IsMap()) {
            fault(node.Mark(), QStringLiteral("poll: a mapping of intervals is needed here"));
            return;
        }
        for (const auto &[key, keyNode, value] : entries(node, QStringLiteral("poll"))) {
            const QString what = QStringLiteral("poll.%1").arg(key);
            if (key == u"status")
                duration(value, what, poll.status);
            else if (key == u"lamp")
                duration(value, what, poll.lamp);
            else if (key == u"reply_timeout")
                duration(value, what, poll.replyTimeout);
            else if (key == u"gap")
                duration(value, what, poll.gap);
            else if (key == u"max_backoff")
                duration(value, what, poll.maxBackoff);
            else {
                unknownKey(keyNode, QStringLiteral("poll"), "status, lamp, reply_timeout, gap, max_backoff");
            }
        }
    }

    // The ids and ports sets are shared by every unit in the list, so a clash is caught across
    // units. A unit is appended only if reading it added no fault.
    void readUnit(const YAML::Node &node, int index, std::vector<UnitConfig> &units, std::set<QString> &ids,
                  std::set<QString> &ports)
    {
        const QString where = QStringLiteral("units[%1]").arg(index);
        if (!node.IsMap()) {
            fault(node.Mark(), QStringLiteral("%1: a mapping with id and port is needed here").arg(where));
            return;
        }
        UnitConfig unit;
        bool sound = true;
        bool hasId = false;
        bool hasPort = false;
        // Every fault raised after this point counts against the unit, including faults from
        // unknown keys, overlong text or a missing id or port.
        const std::size_t before = faults.size();
        for (const auto &[key, keyNode, value] : entries(node, where)) {
            const QString what = QStringLiteral("%1.%2").arg(where, key);
            if (key == u"id") {
                const std::optional<QString> id = scalar(value, what);
                if (!id)
                    continue;
                hasId = true;
                if (!isValidUnitId(*id))
                    fault(value.Mark(), QStringLiteral("%1: \"%2\" is no unit id (1 to 64 letters, digits, "
                                                       "\"-\", \"_\" or \".\")")
                                            .arg(what, *id));
                else if (!ids.insert(*id).second)
                    fault(value.Mark(),
                          QStringLiteral("%1: the id \"%2\" is used by another unit").arg(what, *id));
                // The id is stored even after a fault; the fault count check below keeps such a
                // unit out.
                unit.id = *id;
            } else if (key == u"port") {
                const std::optional<QString> port = scalar(value, what);
                if (!port)
                    continue;
                hasPort = true;
                // Objections are judged on the trimmed text, and the duplicate set holds trimmed
                // names. So " COM1" and "COM1" clash.
                if (const QString why = portObjection(*port); !why.isEmpty())
                    fault(value.Mark(), QStringLiteral("%1: %2").arg(what, why));
                else if (!ports.insert(port->trimmed()).second)
                    fault(
                        value.Mark(),
                        QStringLiteral("%1: \"%2\" is the port of another unit").arg(what, port->trimmed()));
                unit.port = port->trimmed();
            } else if (key == u"building") {
                freeText(value, what, unit.building);
            } else if (key == u"room") {
                freeText(value, what, unit.room);
            } else if (key == u"rated_lamp_hours") {
                const std::optional<QString> text = scalar(value, what);
                if (!text)
                    continue;
                bool ok = false;
                const double hours = text->trimmed().toDouble(&ok);
                if (!ok || !std::isfinite(hours) || hours <= 0 || hours > kMostRatedLampHours)
                    fault(value.Mark(),
                          QStringLiteral("%1: \"%2\" is no number of hours above 0").arg(what, *text));
                else
                    unit.ratedLampHours = hours;
            } else if (key == u"hold") {
                const std::optional<QString> text = scalar(value, what);
                if (!text)
                    continue;
                // Only the exact lowercase words are taken; "True", "yes" or " true" is a fault.
                if (*text == u"true")
                    unit.hold = true;
                else if (*text == u"false")
                    unit.hold = false;
                else
                    fault(value.Mark(),
                          QStringLiteral("%1: \"%2\" is neither true nor false").arg(what, *text));
            } else {
                unknownKey(keyNode, where, "id, port, building, room, rated_lamp_hours, hold");
            }
        }
        if (!hasId)
            fault(node.Mark(), QStringLiteral("%1: the unit has no id").arg(where));
        if (!hasPort)
            fault(node.Mark(), QStringLiteral("%1: the unit has no port").arg(where));
        // Because sound depends only on the fault count, a unit with a fault is never pushed.
        sound = faults.size() == before;
        if (sound)
            units.push_back(unit);
    }

    // An empty document is no fault and leaves the whole Config at its defaults.
    void readRoot(const YAML::Node &root, Config &config)
    {
        if (root.IsNull())
            return;
        if (!root.IsMap()) {
            fault(root.Mark(), QStringLiteral("the file must be a mapping with listen, poll and units"));
            return;
        }
        for (const auto &[key, keyNode, value] : entries(root, QStringLiteral("the file"))) {
            if (key == u"listen") {
                const std::optional<QString> text = scalar(value, key);
                if (!text)
                    continue;
                if (const std::optional<ListenAddress> address = parseListen(*text))
                    config.listen = *address;
                else
                    fault(value.Mark(),
                          QStringLiteral("listen: \"%1\" is no address to listen on (HOST:PORT, "
                                         "an IPv6 host in brackets)")
                              .arg(*text));
            } else if (key == u"poll") {
                readPoll(value, config.poll);
            } else if (key == u"units") {
                // An empty units key leaves the list empty, with no fault.
                if (value.IsNull())
                    continue;
                if (!value.IsSequence()) {
                    fault(value.Mark(), QStringLiteral("units: a list of units is needed here"));
                    continue;
                }
                std::set<QString> ids;
                std::set<QString> ports;
                int index = 0;
                for (const YAML::Node &unit : value) {
                    // The element at index kMostUnits gets the fault, and no element after it is
                    // read.
                    if (index == kMostUnits) {
                        fault(unit.Mark(), QStringLiteral("units: more than %1 units").arg(kMostUnits));
                        break;
                    }
                    readUnit(unit, index++, config.units, ids, ports);
                }
            } else {
                unknownKey(keyNode, QStringLiteral("the file"), "listen, poll, units");
            }
        }
    }
};

} // namespace

// A host containing a colon is IPv6 and goes in brackets. For example, host ::1 with port 8080
// gives "[::1]:8080", which parseListen reads back.
QString ListenAddress::toString() const
{
    return host.contains(u':') ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                               : QStringLiteral("%1:%2").arg(host).arg(port);
}

QString ConfigFault::toString(const QString &file) const
{
    if (line <= 0)
        return QStringLiteral("%1: %2").arg(file, message);
    return QStringLiteral("%1:%2:%3: %4").arg(file).arg(line).arg(column).arg(message);
}

// Takes one to nine leading digits, then a suffix that must match exactly. For example, "90s"
// gives 90, suffix "s", limit 86400, so 90000 ms. "1.5s" fails because its suffix is ".5s", and
// "0s" fails because 0 is refused. Nine digits keep from_chars well within long long.
std::optional<milliseconds> parseDuration(std::string_view text)
{
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 9)
        return std::nullopt;
    long long value = 0;
    std::from_chars(text.data(), text.data() + digits, value);
    const std::string_view suffix = text.substr(digits);
    for (const DurationUnit &unit : kDurationUnits) {
        if (suffix != unit.suffix)
            continue;
        // The integer quotient is the largest count for the unit; for hours that is 24, so 25h is
        // refused.
        if (value <= 0 || value > kLongestDuration / unit.size)
            return std::nullopt;
        return unit.size * value;
    }
    return std::nullopt;
}

// Checks the syntax only, with no lookup or binding. An IPv6 host needs brackets; anything else
// must be a literal address or a plausible host name.
std::optional<ListenAddress> parseListen(const QString &text)
{
    const QString trimmed = text.trimmed();
    QString host;
    QString port;
    if (trimmed.startsWith(u'[')) {
        const qsizetype close = trimmed.indexOf(QStringLiteral("]:"));
        if (close < 0)
            return std::nullopt;
        // For "[::1]:8080", close is at index 4, so host is "::1" and port is "8080".
        host = trimmed.mid(1, close - 1);
        port = trimmed.mid(close + 2);
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
    } else {
        const qsizetype colon = trimmed.lastIndexOf(u':');
        // There must be exactly one colon and not at the start, so a bare IPv6 address and ":80"
        // are refused.
        if (colon <= 0 || trimmed.indexOf(u':') != colon)
            return std::nullopt;
        host = trimmed.left(colon);
        port = trimmed.mid(colon + 1);
        // A literal address or a host name; the name is looked up when the server starts.
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$"));
        if (QHostAddress(host).isNull() && !name.match(host).hasMatch())
            return std::nullopt;
    }
    bool ok = false;
    const int number = port.toInt(&ok);
    // toInt fails on an empty port and would accept a leading "+", hence the extra check. Port 0
    // is accepted.
    if (!ok || number < 0 || number > 65535 || port.startsWith(u'+'))
        return std::nullopt;
    return ListenAddress{host, quint16(number)};
}

bool isValidUnitId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return pattern.match(id).hasMatch();
}

int comPortNumber(const QString &port)
{
    return PortMap::numberOfName(port);
}

// An empty result means the port is acceptable. Any name for which numberOfName gives a number
// above 0 passes at once.
QString portObjection(const QString &port)
{
    const QString trimmed = port.trimmed();
    if (comPortNumber(trimmed) > 0)
        return QString();
    // What the port map can judge: a server address, a device path, nothing at all.
    if (trimmed.isEmpty() || PortMap::isNetworkAddress(trimmed) || trimmed.startsWith(u'/'))
        return PortMap::addressFault(trimmed);
    return QStringLiteral("\"%1\" is no port (a device path such as /dev/ttyUSB0, tcp://HOST:PORT, "
                          "rfc2217://HOST:PORT, or COM1 to COM15)")
        .arg(trimmed);
}

// A YAML syntax error becomes a fault at its mark. Any other exception becomes a fault with no
// place.
ConfigResult parseConfig(const QByteArray &text)
{
    ConfigResult result;
    Reader reader;
    try {
        const YAML::Node root = YAML::Load(text.toStdString());
        reader.readRoot(root, result.config);
    } catch (const YAML::Exception &error) {
        reader.fault(error.mark,
                     QStringLiteral("not readable as YAML: %1").arg(QString::fromStdString(error.msg)));
    } catch (const std::exception &error) {
        reader.fault(YAML::Mark::null_mark(),
                     QStringLiteral("not readable: %1").arg(QString::fromUtf8(error.what())));
    }
    result.faults = std::move(reader.faults);
    std::stable_sort(result.faults.begin(), result.faults.end(),
                     [](const ConfigFault &a, const ConfigFault &b) {
                         return a.line != b.line ? a.line < b.line : a.column < b.column;
                     });
    // Units are all or nothing: one fault anywhere leaves the list empty.
    if (!result.faults.empty())
        result.config.units.clear();
    return result;
}

// Reasons for refusing the file itself carry no place. Everything else comes from parseConfig.
ConfigResult readConfigFile(const QString &path)
{
    ConfigResult result;
    // Returns a copy of result holding the single place-less fault.
    const auto refuse = [&result](const QString &why) {
        result.faults.push_back({0, 0, why});
        return result;
    };
    // Opened without waiting and judged by what was opened: a FIFO or a device under the
    // file's name never holds up a start or a reload.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat status = {};
    // fstat runs on the descriptor already opened, so the type and size checks apply to exactly
    // what was opened.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return refuse(QStringLiteral("not a regular file"));
    }
    if (status.st_size > kLargestConfig) {
        ::close(fd);
        return refuse(QStringLiteral("larger than %1 MiB, no configuration").arg(kLargestConfig >> 20));
    }
    QFile file;
    // With AutoCloseHandle the QFile closes fd once it owns it; on failure it does not, so fd is
    // closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(file.errorString());
    }
    // Reading one byte past the limit catches a file that grew after fstat.
    const QByteArray text = file.read(kLargestConfig + 1);
    if (text.size() > kLargestConfig)
        return refuse(QStringLiteral("larger than %1 MiB, no configuration").arg(kLargestConfig >> 20));
    return parseConfig(text);
}

QString defaultConfigPath()
{
    // A relative XDG_CONFIG_HOME is ignored, as is an empty one, and ~/.config is used instead.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/ORVEL/fleet.yaml");
}

} // namespace orvel::fleet
