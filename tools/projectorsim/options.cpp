/*
 * Reads the simulator's settings into Options from the command line, from files of per-unit rules
 * and from run-time control lines. Three tables (flags, texts and numbers) each give a setting's
 * name, help text, reach and a function that writes it into Options. readCommandLine builds its
 * parser options from these tables, and applySetting looks a setting up in them by name for rules.
 * A rule "UNITS:NAME[=VALUE]" is checked once when read, by applying it to a scratch Options, and
 * is then kept as text. optionsOfUnit replays the rules in order onto each unit's copy, so a later
 * rule wins over an earlier one. Reach decides where a setting may appear.
 */
#include "options.h"

#include "protocol/catalog.h"
#include "protocol/frame.h"
#include "protocol/reply.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <variant>

namespace orvel::sim {

namespace {

// Given to QCommandLineParser as the application description, so it heads the --help text; the
// rule forms it shows are the ones readUnitSet and readRule accept.
constexpr auto kDescription =
    "Plays a projector at the far end of a serial line. By default it opens a pseudo-terminal and\n"
    "prints the path of its device on the first line; point a port number at it with --store.\n"
    "It answers every frame the panel can send once its CR has arrived: queries with their value\n"
    "field and CR, accepted commands with ACK (0x06), and unknown or malformed frames not at all.\n"
    "\n"
    "Many units at once (for a fleet): --units N plays N projectors, each on a pseudo-terminal of\n"
    "its own or, with --listen, on a loopback TCP port of its own, and prints their addresses one\n"
    "a line, unit 1 first. Settings of some units only:\n"
    "  --unit-fault 3:silent  --unit-fault 5-9,12:condition=16  --unit-fault all:refuse=POWR,FREZ\n"
    "The settings a unit takes are silent, split, noise, standby, power, refuse, delay,\n"
    "hangup-after, return-after, lamp-speed, cooling, condition and warm-up; a flag takes =on or =off.\n"
    "--unit-faults FILE reads such rules from a file, any number a line, # to the end of a line\n"
    "a comment. A later rule wins over an earlier one, and every rule over the program's options.\n"
    "\n"
    "At run time: with --control, lines of such rules are read from standard input (-) or a FIFO,\n"
    "as \"3:silent\", \"3:silent=off\", \"all:condition=0\", \"2:refuse=\" (refuse nothing); each line\n"
    "applied is repeated on standard output as \"set RULES\", a refused one told on stderr. The\n"
    "settings that change at run time are silent, split, noise, refuse, delay, condition,\n"
    "lamp-speed, cooling and warm-up; power=on and power=off press the unit's power key.\n"
    "SIGUSR1 silences the units of --signal-units (all by default) and SIGUSR2 lets them answer again.";

// Which settings a unit may have of its own, and which may change while it runs.
enum class Reach
{
    Program, // the whole program, at the start
    Unit,    // each unit at the start
    Live,    // each unit, at the start and at run time
};

// A switch. On the command line it takes no value, and being present turns it on. In a rule, a
// bare name means on, and NAME=VALUE goes through readSwitch.
struct Flag
{
    const char *name;
    const char *help;
    Reach reach;
    // Writes the switch into an Options; a bare flag is applied with true.
    std::function<void(Options &, bool)> apply;
    bool unitsOnly = false; // a unit's setting, not an option of the command line
};

// A text; `check` says why a value is refused, or nothing.
struct Text
{
    const char *name;
    const char *valueName;
    QString help;
    Reach reach;
    // Writes the value into an Options and returns why it is refused, or an empty text when it is
    // taken; of the shown rows only readCodes and listen can refuse.
    std::function<QString(Options &, const QString &)> apply;
    bool gathers = false; // given more than once, the values add up rather than the last one counting
};

// A number from `low` to `high`; whole unless `fraction`.
struct Number
{
    const char *name;
    const char *valueName;
    QString help;
    // Inclusive bounds, checked by readNumber after parsing.
    double low;
    double high;
    bool fraction;
    Reach reach;
    // Called only with a value that passed readNumber; the lambdas narrow it with int(), long() or
    // std::chrono::seconds.
    std::function<void(Options &, double)> apply;
};


// Command codes in any case, checked against the catalog.
QString readCodes(Options &o, const QString &value)
{
    // Codes are gathered here and written into Options only when every one is known, so a refusal
    // leaves the former list in place.
    std::vector<std::string> codes;
    for (const QString &given : value.split(u',', Qt::SkipEmptyParts)) {
        // Trimmed and upper-cased, so " imbk" and "IMBK" match the same catalog code.
        const std::string code = given.trimmed().toUpper().toStdString();
        const auto &known = catalogCodes();
        if (std::find(known.begin(), known.end(), code) == known.end()) {
            // For an unknown code, the catalog code of least edit distance is found; it is offered
            // as a guess only when it is within two edits.
            const auto nearest =
                std::min_element(known.begin(), known.end(), [&code](const auto &a, const auto &b) {
                    return protocol::editDistance(code, a) < protocol::editDistance(code, b);
                });
            QString why = QStringLiteral("\"%1\" is not a command code of the catalog").arg(given.trimmed());
            // The end check covers an empty catalog, where min_element returns end.
            if (nearest != known.end() && protocol::editDistance(code, *nearest) <= 2)
                why += QStringLiteral(" (did you mean %1?)").arg(QString::fromStdString(*nearest));
            return why;
        }
        // Duplicates are dropped, so "FREZ,frez" yields one entry.
        if (std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    }
    // The list replaces the former one rather than extending it. Because split skips empty parts,
    // an empty value leaves nothing refused, which is how "2:refuse=" clears a unit's list.
    o.projector.refused = std::move(codes);
    return QString();
}

// The values of the condition query and their status texts, from the status table.
QString conditionHelp()
{
    QString help = QStringLiteral("Projector condition to report (TABN   1): ");
    QStringList values;
    for (const protocol::StatusRow &row : protocol::kStatusTable) {
        // Only rows of the condition query feed the list; every other status row is skipped.
        if (row.command != "TABN   1")
            continue;
        QString digits = QString::fromLatin1(row.head.data(), qsizetype(row.head.size()));
        // Spaces and underscores are stripped from the row's head before its text is appended to
        // it.
        digits.remove(u' ').remove(u'_');
        values << digits + QString::fromLatin1(row.text.data(), qsizetype(row.text.size()));
    }
    return help + values.join(QStringLiteral(", ")) +
           QStringLiteral(". A sum of fault values (1 to 127) reports those faults together, as a unit with "
                          "several may; the panel's status display knows only the single values.");
}

QString loopbackHelp()
{
    return QStringLiteral(
        "Listen on a loopback TCP address instead (raw bytes; port 0: any free port) and print it as "
        "tcp://HOST:PORT. With --units, unit k listens on PORT+k-1 (port 0: each on a free port).");
}

const std::vector<Flag> &flags()
{
    // Order matters: readCommandLine adds options in this order, and applySetting searches flags
    // before texts and numbers. The power row ends with unitsOnly set, so it is never a
    // command-line option, only a rule's setting.
    static const std::vector<Flag> table = {
        {"silent", "Never answer.", Reach::Live, [](Options &o, bool on) { o.silent = on; }},
        {"split", "Send each reply in two writes with a pause between.", Reach::Live,
         [](Options &o, bool on) { o.split = on; }},
        {"noise", "Send stray bytes of every value between replies.", Reach::Live,
         [](Options &o, bool on) { o.noise = on; }},
        {"log",
         "Print each frame received (<-) and each reply sent (->) in the panel's token form, with a "
         "timestamp (and with --units, the unit's number).",
         Reach::Program, [](Options &o, bool on) { o.log = on; }},
        {"standby", "Start in standby, lamp off.", Reach::Unit,
         [](Options &o, bool on) { o.projector.power = on ? Power::Standby : Power::On; }},
        {"power",
         "As a unit's setting: power=off starts it in standby; at run time, power=on and power=off press the "
         "projector's own power key (warm-up and cooling follow).",
         Reach::Live, [](Options &o, bool on) { o.projector.power = on ? Power::On : Power::Standby; }, true},
    };
    return table;
}

const std::vector<Text> &texts()
{
    // Each row's index matches the index of its QCommandLineOption in readCommandLine, which walks
    // texts() and textOptions side by side.
    static const std::vector<Text> table = {
        {"device", "path", QStringLiteral("Use this serial device (9600 8N1) instead of a pseudo-terminal."),
         Reach::Program,
         [](Options &o, const QString &v) {
             o.device = v;
             return QString();
         }},
        {"link", "path",
         QStringLiteral(
             "Name the device by a link of this path as well (removed on hang-up). An existing file "
             "there is never replaced."),
         Reach::Program,
         [](Options &o, const QString &v) {
             o.link = v;
             return QString();
         }},
        {"listen", "host:port", loopbackHelp(), Reach::Program,
         [](Options &o, const QString &v) {
             // Splitting at the last colon lets an IPv6 host keep its own colons. "[::1]:0" gives
             // host "[::1]", then "::1" once the brackets are stripped, and port 0.
             const qsizetype colon = v.lastIndexOf(u':');
             // With no colon, colon is -1 and the host is empty; the check below refuses it
             // through colon < 0.
             QString host = v.left(std::max<qsizetype>(colon, 0));
             if (host.startsWith(u'[') && host.endsWith(u']'))
                 host = host.mid(1, host.size() - 2);
             bool number = false;
             const int port = v.mid(colon + 1).toInt(&number);
             // QHostAddress parses addresses only, so a host name fails isLoopback, as does any
             // address that is not loopback. Port 0 is allowed and asks for any free port.
             if (colon < 0 || !QHostAddress(host).isLoopback() || !number || port < 0 || port > 65535)
                 return QStringLiteral("\"%1\" is not a loopback HOST:PORT (as 127.0.0.1:7000 or [::1]:0)")
                     .arg(v);
             // listen keeps the whole text for messages, while listenHost and listenPort hold its
             // parsed parts.
             o.listen = v;
             o.listenHost = host;
             o.listenPort = port;
             return QString();
         }},
        {"refuse", "codes",
         QStringLiteral("Refuse (never answer) the commands of these codes, in any case, as FREZ,imbk. Each "
                        "must be a command code of the catalog."),
         Reach::Live, readCodes, true},
        {"control", "file",
         QStringLiteral("Read rules to apply at run time, a line at a time, from standard input (-) or from "
                        "this FIFO (see above)."),
         Reach::Program,
         [](Options &o, const QString &v) {
             o.control = v;
             return QString();
         }},
    };
    return table;
}

const std::vector<Number> &numbers()
{
    // Numbers are applied before unit rules in readCommandLine, so the units row has filled
    // o.units by the time rules are checked against it.
    static const std::vector<Number> table = {
        {"store", "n",
         QStringLiteral(
             "Record the device as port <n> (1 to 15) under \"Ports\" in the panel's settings store; "
             "with --units, unit k as port n+k-1, up to port 15."),
         1, 15, false, Reach::Program, [](Options &o, double v) { o.store = int(v); }},
        {"units", "n",
         QStringLiteral("Play <n> projectors at once (1 to %1), each on a line of its own.").arg(kMostUnits),
         1, kMostUnits, false, Reach::Program, [](Options &o, double v) { o.units = int(v); }},
        {"delay", "ms", QStringLiteral("Answer <ms> milliseconds late."), 0, 600000, false, Reach::Live,
         [](Options &o, double v) { o.delayMs = int(v); }},
        {"hangup-after", "n",
         QStringLiteral("Close the line after <n> frames, as an unplugged adapter would."), 1, 1e9, false,
         Reach::Unit, [](Options &o, double v) { o.hangupAfter = long(v); }},
        {"return-after", "ms",
         QStringLiteral(
             "After a hang-up, come back on a new line after <ms> milliseconds (with --link, under the "
             "same name)."),
         0, 600000, false, Reach::Unit, [](Options &o, double v) { o.returnAfterMs = int(v); }},
        {"lamp-speed", "x",
         QStringLiteral("Let lamp hours run <x> times faster than the clock (above 0, at most 1000000)."),
         1e-6, 1e6, true, Reach::Live, [](Options &o, double v) { o.projector.lampSpeed = v; }},
        {"cooling", "s", QStringLiteral("Seconds of cooling after power off (default 30)."), 0, 86400, false,
         Reach::Live, [](Options &o, double v) { o.projector.cooling = std::chrono::seconds(long(v)); }},
        {"condition", "n", conditionHelp(), 0, 127, false, Reach::Live,
         [](Options &o, double v) { o.projector.condition = int(v); }},
        {"warm-up", "s",
         QStringLiteral(
             "Seconds of warm-up after power on (default 0): busy, every command refused, POWR???? "
             "answers 0 and TLPS 3."),
         0, 86400, false, Reach::Live,
         [](Options &o, double v) { o.projector.warmUp = std::chrono::seconds(long(v)); }},
    };
    return table;
}

// The lamp-speed row is the only fraction row, and its low bound is above 0, which is what "above
// 0" reports. Whole rows print both bounds with no decimals, such as "a whole number from 0 to
// 127".
QString describeRange(const Number &row)
{
    return row.fraction ? QStringLiteral("a number above 0 and at most %1").arg(row.high, 0, 'f', 0)
                        : QStringLiteral("a whole number from %1 to %2")
                              .arg(row.low, 0, 'f', 0)
                              .arg(row.high, 0, 'f', 0);
}

std::optional<double> readNumber(const Number &row, const QString &text)
{
    // Both parsers report failure through valid, which also catches empty text, and isfinite
    // refuses a NaN or infinite result. For example, condition "128" parses but exceeds its high
    // bound of 127, so nothing is returned.
    bool valid = false;
    const double value =
        row.fraction ? text.trimmed().toDouble(&valid) : double(text.trimmed().toLong(&valid));
    if (!valid || !std::isfinite(value) || value < row.low || value > row.high)
        return std::nullopt;
    return value;
}

std::optional<bool> readSwitch(const QString &text)
{
    // Matching is trimmed and case-insensitive, so " ON " and "Yes" both read as true; any other
    // text reads as neither.
    static const QStringList on = {QStringLiteral("on"), QStringLiteral("1"), QStringLiteral("yes"),
                                   QStringLiteral("true")};
    static const QStringList off = {QStringLiteral("off"), QStringLiteral("0"), QStringLiteral("no"),
                                    QStringLiteral("false")};
    if (on.contains(text.trimmed(), Qt::CaseInsensitive))
        return true;
    if (off.contains(text.trimmed(), Qt::CaseInsensitive))
        return false;
    return std::nullopt;
}

// Applies one setting by name; why it is refused, or nothing. `least` is the narrowest
// reach the setting must have: Unit for a unit's rule, Live for a rule at run time.
QString applySetting(Options &o, const QString &name, const QString &value, bool hasValue, Reach least)
{
    // Program allows every reach, Unit allows Unit and Live, and Live allows Live only. So "log"
    // in a unit rule (Program reach) is refused, and so is "hangup-after" at run time (Unit
    // reach).
    const auto allowed = [least](Reach reach) {
        return least == Reach::Program || reach == Reach::Live ||
               (least == Reach::Unit && reach == Reach::Unit);
    };
    // The message follows the context that refused it: run time for Live, a unit's rule otherwise.
    const auto notHere = [&name, least] {
        return least == Reach::Live ? QStringLiteral("%1 does not change while the simulator runs").arg(name)
                                    : QStringLiteral("%1 is the program's, not a unit's").arg(name);
    };
    // Names are compared exactly, so callers pass them lower-cased, as readRule does.
    for (const Flag &row : flags()) {
        if (name != QLatin1String(row.name))
            continue;
        if (!allowed(row.reach))
            return notHere();
        // A flag given without a value is on, as in "3:silent"; a flag given with a value must
        // read as on or off.
        const std::optional<bool> on = hasValue ? readSwitch(value) : std::optional<bool>(true);
        if (!on)
            return QStringLiteral("%1: \"%2\" is not on or off").arg(name, value);
        row.apply(o, *on);
        return QString();
    }
    for (const Text &row : texts()) {
        if (name != QLatin1String(row.name))
            continue;
        if (!allowed(row.reach))
            return notHere();
        // A text cannot be bare. "refuse=" counts as having a value, the empty one.
        if (!hasValue)
            return QStringLiteral("%1 needs a value (%1=%2)").arg(name, QString::fromLatin1(row.valueName));
        if (const QString why = row.apply(o, value); !why.isEmpty())
            return QStringLiteral("%1: %2").arg(name, why);
        return QString();
    }
    for (const Number &row : numbers()) {
        if (name != QLatin1String(row.name))
            continue;
        if (!allowed(row.reach))
            return notHere();
        // A bare number setting gets no value to read and is refused, with an empty value quoted
        // in the message.
        const std::optional<double> number = hasValue ? readNumber(row, value) : std::nullopt;
        if (!number)
            return QStringLiteral("%1: \"%2\" is not %3").arg(name, value, describeRange(row));
        row.apply(o, *number);
        return QString();
    }
    // Reached only when none of the three tables has the name.
    return QStringLiteral("%1 is not a setting of the simulator").arg(name);
}

std::optional<UnitSet> readUnitSet(const QString &text)
{
    UnitSet set;
    // "all" matches in any case and leaves ranges empty, so highest() is 0 for it.
    if (text.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        set.all = true;
        return set;
    }
    // Each comma piece is N or N-M, with up to five digits and spaces allowed around them. An
    // empty piece, as in "3,,5" or after a trailing comma, fails the match and refuses the whole
    // set.
    static const QRegularExpression piece(QStringLiteral("^\\s*(\\d{1,5})\\s*(?:-\\s*(\\d{1,5})\\s*)?$"));
    for (const QString &part : text.split(u',')) {
        const QRegularExpressionMatch match = piece.match(part);
        if (!match.hasMatch())
            return std::nullopt;
        const int first = match.captured(1).toInt();
        const int last = match.captured(2).isEmpty() ? first : match.captured(2).toInt();
        // Unit 0 and reversed ranges such as "9-5" are refused; overlapping pieces are kept as
        // given.
        if (first < 1 || last < first)
            return std::nullopt;
        // For example, "5-9,12" gives the ranges (5,9) and (12,12).
        set.ranges.emplace_back(first, last);
    }
    return set;
}

// "UNITS:NAME[=VALUE]"; the rule, or why it is refused.
std::variant<UnitRule, QString> readRule(const QString &text, int units, Reach least)
{
    // Only the first colon splits units from the setting, so a value may itself contain colons.
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return QStringLiteral("\"%1\" is not UNITS:SETTING (as 3:silent or 5-9:condition=16)").arg(text);
    UnitRule rule;
    const std::optional<UnitSet> set = readUnitSet(text.left(colon));
    if (!set)
        return QStringLiteral("\"%1\": units are \"all\", a number, FIRST-LAST, or a list of them").arg(text);
    // "all" passes because its highest() is 0, while "12:silent" with 10 units is refused.
    if (set->highest() > units)
        return QStringLiteral("\"%1\": there are only %2 units").arg(text).arg(units);
    rule.units = *set;
    const QString setting = text.mid(colon + 1);
    const qsizetype equals = setting.indexOf(u'=');
    rule.hasValue = equals >= 0;
    // The name is trimmed and lower-cased for the exact matching in applySetting. The value is
    // kept untrimmed, because readSwitch, readNumber and readCodes trim it themselves.
    rule.name = (rule.hasValue ? setting.left(equals) : setting).trimmed().toLower();
    rule.value = rule.hasValue ? setting.mid(equals + 1) : QString();
    // The rule is applied to a throw-away Options only to learn whether it is good; its effect
    // reaches each unit later, when applyRule replays name and value. For example,
    // "5-9:condition=16" passes the 0 to 127 range of condition.
    Options scratch;
    if (const QString why = applySetting(scratch, rule.name, rule.value, rule.hasValue, least);
        !why.isEmpty())
        return QStringLiteral("\"%1\": %2").arg(text, why);
    return rule;
}

// Rules from a file: any number a line, separated by spaces, "#" to the end of a line a comment.
QString readRuleFile(const QString &path, int units, std::vector<UnitRule> &rules)
{
    constexpr qint64 kLargest = 1 << 20;
    QFile file(path);
    // Anything but a regular file, such as a directory or a FIFO, is refused before opening.
    if (!QFileInfo(path).isFile())
        return QStringLiteral("--unit-faults: %1 is not a file").arg(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("--unit-faults: %1: %2").arg(path, file.errorString());
    // Reading one byte past the limit is enough to detect an oversized file without reading all of
    // it.
    const QByteArray content = file.read(kLargest + 1);
    if (content.size() > kLargest)
        return QStringLiteral("--unit-faults: %1 is larger than 1 MiB").arg(path);
    QString refusals;
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = QString::fromUtf8(lines[i]);
        // Everything from the first # onward is dropped.
        line.truncate(line.indexOf(u'#') < 0 ? line.size() : line.indexOf(u'#'));
        for (const QString &text :
             line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            // A bad rule is reported with its path and 1-based line number, and reading goes on.
            // So one pass reports every bad rule, while the good ones still land in rules.
            auto read = readRule(text, units, Reach::Unit);
            if (auto *why = std::get_if<QString>(&read))
                refusals += QStringLiteral("%1:%2: %3\n").arg(path).arg(i + 1).arg(*why);
            else
                rules.push_back(std::get<UnitRule>(std::move(read)));
        }
    }
    // Drops the newline after the last refusal; with no refusals the text stays empty, which tells
    // the caller every rule was read.
    refusals.chop(1);
    return refusals;
}

} // namespace

bool UnitSet::contains(int unit) const
{
    // Range ends are inclusive: unit 9 is in (5,9), and unit 10 is not.
    return all || std::any_of(ranges.begin(), ranges.end(), [unit](const auto &range) {
               return unit >= range.first && unit <= range.second;
           });
}

int UnitSet::highest() const
{
    // Starts at 0, so a set with no ranges, such as "all", reports 0.
    int highest = 0;
    for (const auto &range : ranges)
        highest = std::max(highest, range.second);
    return highest;
}

const std::vector<std::string> &catalogCodes()
{
    // Built once, on the first call, and kept for the program's lifetime.
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> found;
        for (const std::string_view entry : protocol::CommandCatalog) {
            // The first four characters of each catalog entry are taken as its code. Entries
            // shorter than four, or whose code holds a placeholder mark, are left out, and each
            // code is kept once.
            const std::string code(entry.substr(0, 4));
            const protocol::Placeholders marks = protocol::placeholdersIn(code);
            if (code.size() == 4 && !marks.digit && !marks.sign && !marks.character &&
                std::find(found.begin(), found.end(), code) == found.end())
                found.push_back(code);
        }
        return found;
    }();
    return codes;
}

CommandLine readCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption help = parser.addHelpOption();
    std::vector<QCommandLineOption> flagOptions, textOptions, numberOptions;
    // Because unitsOnly flags are skipped, flagOptions cannot be indexed by flags(); flagRows[i]
    // is the row of flagOptions[i].
    std::vector<const Flag *> flagRows; // beside flagOptions: the flags that are options of the command line
    for (const Flag &row : flags()) {
        if (row.unitsOnly)
            continue;
        flagRows.push_back(&row);
        flagOptions.emplace_back(QString::fromLatin1(row.name), QString::fromLatin1(row.help));
    }
    for (const Text &row : texts())
        textOptions.emplace_back(QString::fromLatin1(row.name), row.help, QString::fromLatin1(row.valueName));
    for (const Number &row : numbers())
        numberOptions.emplace_back(QString::fromLatin1(row.name), row.help,
                                   QString::fromLatin1(row.valueName));
    const QCommandLineOption unitFault(
        QStringLiteral("unit-fault"),
        QStringLiteral("A setting of some units only: UNITS:SETTING[=VALUE], as 3:silent or 5-9:condition=16 "
                       "(see above). May be given many times."),
        QStringLiteral("rule"));
    const QCommandLineOption unitFaults(QStringLiteral("unit-faults"),
                                        QStringLiteral("Read such rules from this file (see above)."),
                                        QStringLiteral("file"));
    const QCommandLineOption signalUnits(
        QStringLiteral("signal-units"),
        QStringLiteral(
            "The units SIGUSR1 silences and SIGUSR2 lets answer again: all (the default), a number, "
            "FIRST-LAST or a list of them."),
        QStringLiteral("units"));
    // Options are added in table order, and textOptions and numberOptions stay index-aligned with
    // texts() and numbers() for the loops below.
    for (const auto *group : {&flagOptions, &textOptions, &numberOptions})
        for (const QCommandLineOption &option : *group)
            parser.addOption(option);
    for (const QCommandLineOption &option : {unitFault, unitFaults, signalUnits})
        parser.addOption(option);

    CommandLine line;
    // Each problem adds a line to the message and marks the result Refused, and reading goes on.
    // So every problem is reported together; only a parse failure returns at once.
    const auto refuse = [&line](const QString &why) {
        line.outcome = CommandLine::Outcome::Refused;
        line.message += why + u'\n';
    };
    // QCommandLineParser takes the first argument as the program name, so an empty list is given a
    // name in its place.
    if (!parser.parse(arguments.isEmpty() ? QStringList{QStringLiteral("orvel-projector-sim")} : arguments)) {
        refuse(parser.errorText());
        return line;
    }
    // Help is answered before any value is checked, so even a bad command line with --help gets
    // the help text.
    if (parser.isSet(help)) {
        line.outcome = CommandLine::Outcome::Help;
        line.message = parser.helpText();
        return line;
    }
    if (!parser.positionalArguments().isEmpty())
        refuse(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));

    Options &o = line.options;
    for (std::size_t i = 0; i < flagRows.size(); ++i) {
        if (parser.isSet(flagOptions[i]))
            flagRows[i]->apply(o, true);
    }
    for (std::size_t i = 0; i < texts().size(); ++i) {
        if (!parser.isSet(textOptions[i]))
            continue;
        const Text &row = texts()[i];
        const QString name = QString::fromLatin1(row.name);
        // Given more than once, the last one counts (or all add up), and every one must be good.
        const QStringList values = row.gathers ? QStringList{parser.values(textOptions[i]).join(u',')}
                                               : parser.values(textOptions[i]);
        for (const QString &value : values) {
            // An empty value never reaches apply.
            if (value.isEmpty())
                refuse((row.gathers ? QStringLiteral("--%1: no %2 given")
                                    : QStringLiteral("--%1: a %2 is needed"))
                           .arg(name, QString::fromLatin1(row.valueName)));
            else if (const QString why = row.apply(o, value); !why.isEmpty())
                refuse(QStringLiteral("--%1: %2").arg(name, why));
        }
    }
    for (std::size_t i = 0; i < numbers().size(); ++i) {
        if (!parser.isSet(numberOptions[i]))
            continue;
        const Number &row = numbers()[i];
        // Every value is checked, and the last one that reads well stays in Options.
        for (const QString &value : parser.values(numberOptions[i])) {
            if (const std::optional<double> number = readNumber(row, value))
                row.apply(o, *number);
            else
                refuse(QStringLiteral("--%1: \"%2\" is not %3")
                           .arg(QString::fromLatin1(row.name), value, describeRange(row)));
        }
    }

    // Options that do not go together.
    if (!o.listen.isEmpty() && !o.device.isEmpty())
        refuse(QStringLiteral("--listen and --device: the simulator listens on a TCP port or opens a serial "
                              "device, not both"));
    if (!o.listen.isEmpty() && !o.link.isEmpty())
        refuse(QStringLiteral("--listen and --link: a TCP address has no device to link to"));
    if (o.units > 1 && !o.device.isEmpty())
        refuse(QStringLiteral("--units and --device: one serial device carries one unit"));
    if (o.units > 1 && !o.link.isEmpty())
        refuse(QStringLiteral("--units and --link: a link names one unit's device; use the paths printed"));
    // Port 0 is exempt because each unit then takes a free port. For example, port 65530 with 10
    // units would run to 65539.
    if (o.units > 1 && o.listenPort > 0 && o.listenPort + o.units - 1 > 65535)
        refuse(QStringLiteral("--listen %1 with --units %2: the ports run past 65535")
                   .arg(o.listen)
                   .arg(o.units));

    // Rules are read after every number, so o.units already holds --units for the range check.
    for (const QString &text : parser.values(unitFault)) {
        auto read = readRule(text, o.units, Reach::Unit);
        if (auto *why = std::get_if<QString>(&read))
            refuse(QStringLiteral("--unit-fault %1").arg(*why));
        else
            o.unitRules.push_back(std::get<UnitRule>(std::move(read)));
    }
    // Rules from the file come before those on the command line, which win.
    if (parser.isSet(unitFaults)) {
        std::vector<UnitRule> fromFile;
        if (const QString why = readRuleFile(parser.value(unitFaults), o.units, fromFile); !why.isEmpty())
            refuse(why);
        // Inserting the file's rules at the front keeps them before the command-line rules.
        // optionsOfUnit applies rules in order, so the command line wins.
        o.unitRules.insert(o.unitRules.begin(), fromFile.begin(), fromFile.end());
    }
    // With no --signal-units, or when it is refused, every unit answers the signals.
    o.signalUnits.all = true;
    if (parser.isSet(signalUnits)) {
        const std::optional<UnitSet> set = readUnitSet(parser.value(signalUnits));
        if (!set)
            refuse(QStringLiteral("--signal-units: \"%1\" is not all, a number, FIRST-LAST or a list of them")
                       .arg(parser.value(signalUnits)));
        else if (set->highest() > o.units)
            refuse(QStringLiteral("--signal-units: there are only %1 units").arg(o.units));
        else
            o.signalUnits = *set;
    }
    return line;
}

Options optionsOfUnit(const Options &options, int unit)
{
    Options own = options;
    // The unit's copy carries no rules of its own, since they are applied into it below.
    own.unitRules.clear();
    if (options.store > 0)
        own.store = options.store + unit - 1 <= 15 ? options.store + unit - 1 : 0;
    if (options.listenPort > 0)
        own.listenPort = options.listenPort + unit - 1;
    // Rules are applied in their stored order, so a later matching rule overwrites an earlier one.
    for (const UnitRule &rule : options.unitRules) {
        if (rule.units.contains(unit))
            applyRule(own, rule);
    }
    return own;
}

void applyRule(Options &options, const UnitRule &rule)
{
    // Reach::Program lets every setting through, since the rule already passed its reach check in
    // readRule; the returned refusal text is discarded.
    applySetting(options, rule.name, rule.value, rule.hasValue, Reach::Program);
}

ControlLine readControlLine(const QString &line, int units)
{
    ControlLine read;
    // A line is taken whole or not at all. The first bad rule clears the rules already read, and
    // its reason becomes the refusal. An empty line yields no rules and no refusal.
    for (const QString &text : line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        auto rule = readRule(text, units, Reach::Live);
        if (auto *why = std::get_if<QString>(&rule)) {
            read.rules.clear();
            read.refusal = *why;
            return read;
        }
        read.rules.push_back(std::get<UnitRule>(std::move(rule)));
    }
    return read;
}

QString linkRefusal(const QString &path)
{
    // An empty result means the path may be used for the link.
    const QFileInfo at(path);
    // exists() follows the link, so a dangling link passes this check and is judged below.
    if (!at.isSymLink() && !at.exists())
        return QString();
    if (at.isSymLink()) {
        const QString target = at.symLinkTarget();
        // A link into /dev/pts/, or one whose target is gone, may be replaced. A link to anything
        // else, or any existing file or directory that is not a link, is refused.
        if (target.startsWith(QLatin1String("/dev/pts/")) || !QFileInfo::exists(target))
            return QString();
    }
    return QStringLiteral(
               "--link: %1 already exists and is not a link this simulator left; it is not replaced")
        .arg(path);
}

} // namespace orvel::sim
