#include "options.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cmath>
#include <functional>
#include <vector>

namespace orvel::sim {

namespace {

constexpr auto kDescription =
    "Plays a projector at the far end of a serial line. By default it opens a pseudo-terminal and\n"
    "prints the path of its device on the first line; point a port number at it with --store.\n"
    "It answers every frame the panel can send once its CR has arrived: queries with their value\n"
    "field and CR, accepted commands with ACK (0x06), and unknown or malformed frames not at all.";

struct Flag
{
    const char *name;
    const char *help;
    std::function<void(Options &)> apply;
};

struct Text
{
    const char *name;
    const char *valueName;
    const char *help;
    std::function<void(Options &, const QString &)> apply;
};

// A number from `low` to `high`; whole unless `fraction`.
struct Number
{
    const char *name;
    const char *valueName;
    const char *help;
    double low;
    double high;
    bool fraction;
    std::function<void(Options &, double)> apply;
};

const std::vector<Flag> &flags()
{
    static const std::vector<Flag> table = {
        {"silent", "Never answer.", [](Options &o) { o.silent = true; }},
        {"split", "Send each reply in two writes with a pause between.", [](Options &o) { o.split = true; }},
        {"noise", "Send stray bytes of every value between replies.", [](Options &o) { o.noise = true; }},
        {"log",
         "Print each frame received (<-) and each reply sent (->) in the panel's token form, with a "
         "timestamp.",
         [](Options &o) { o.log = true; }},
        {"standby", "Start in standby, lamp off.", [](Options &o) { o.projector.power = Power::Standby; }},
    };
    return table;
}

const std::vector<Text> &texts()
{
    static const std::vector<Text> table = {
        {"device", "path", "Use this serial device (9600 8N1) instead of a pseudo-terminal.",
         [](Options &o, const QString &v) { o.device = v; }},
        {"link", "path",
         "Name the device by a link of this path as well (removed on hang-up). An existing file there is "
         "never replaced.",
         [](Options &o, const QString &v) { o.link = v; }},
        {"listen", "host:port",
         "Listen on a loopback TCP address instead (raw bytes; port 0: any free port) and print it as "
         "tcp://HOST:PORT.",
         [](Options &o, const QString &v) { o.listen = v; }},
        {"refuse", "codes", "Refuse (never answer) the commands of these codes, as FREZ,IMBK.",
         [](Options &o, const QString &v) {
             for (const QString &code : v.split(u',', Qt::SkipEmptyParts))
                 o.projector.refused.push_back(code.trimmed().toStdString());
         }},
    };
    return table;
}

const std::vector<Number> &numbers()
{
    static const std::vector<Number> table = {
        {"store", "n",
         "Record the device as port <n> (1 to 15) under \"Ports\" in the panel's settings store.", 1, 15,
         false, [](Options &o, double v) { o.store = int(v); }},
        {"delay", "ms", "Answer <ms> milliseconds late.", 0, 600000, false,
         [](Options &o, double v) { o.delayMs = int(v); }},
        {"hangup-after", "n", "Close the line after <n> frames, as an unplugged adapter would.", 1, 1e9,
         false, [](Options &o, double v) { o.hangupAfter = long(v); }},
        {"return-after", "ms",
         "After a hang-up, come back on a new line after <ms> milliseconds (with --link, under the same "
         "name).",
         0, 600000, false, [](Options &o, double v) { o.returnAfterMs = int(v); }},
        {"lamp-speed", "x", "Let lamp hours run <x> times faster than the clock (above 0, at most 1000000).",
         1e-6, 1e6, true, [](Options &o, double v) { o.projector.lampSpeed = v; }},
        {"cooling", "s", "Seconds of cooling after power off (default 30).", 0, 86400, false,
         [](Options &o, double v) { o.projector.cooling = std::chrono::seconds(long(v)); }},
        {"condition", "n", "Projector condition to report: 0 normal, or 1, 2, 4, 8, 16, 32, 64 for a fault.",
         0, 64, false, [](Options &o, double v) { o.projector.condition = int(v); }},
        {"warm-up", "s",
         "Seconds of warm-up after power on (default 0): busy, every command refused, POWR???? answers 0 "
         "and TLPS 3.",
         0, 86400, false, [](Options &o, double v) { o.projector.warmUp = std::chrono::seconds(long(v)); }},
    };
    return table;
}

QString describeRange(const Number &row)
{
    return row.fraction ? QStringLiteral("a number above 0 and at most %1").arg(row.high, 0, 'f', 0)
                        : QStringLiteral("a whole number from %1 to %2")
                              .arg(row.low, 0, 'f', 0)
                              .arg(row.high, 0, 'f', 0);
}

std::optional<double> readNumber(const Number &row, const QString &text)
{
    bool valid = false;
    const double value =
        row.fraction ? text.trimmed().toDouble(&valid) : double(text.trimmed().toLong(&valid));
    if (!valid || !std::isfinite(value) || value < row.low || value > row.high)
        return std::nullopt;
    return value;
}

} // namespace

CommandLine readCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption help = parser.addHelpOption();
    std::vector<QCommandLineOption> flagOptions, textOptions, numberOptions;
    for (const Flag &row : flags())
        flagOptions.emplace_back(QString::fromLatin1(row.name), QString::fromLatin1(row.help));
    for (const Text &row : texts())
        textOptions.emplace_back(QString::fromLatin1(row.name), QString::fromLatin1(row.help),
                                 QString::fromLatin1(row.valueName));
    for (const Number &row : numbers())
        numberOptions.emplace_back(QString::fromLatin1(row.name), QString::fromLatin1(row.help),
                                   QString::fromLatin1(row.valueName));
    for (const auto *group : {&flagOptions, &textOptions, &numberOptions})
        for (const QCommandLineOption &option : *group)
            parser.addOption(option);

    CommandLine line;
    const auto refuse = [&line](const QString &why) {
        line.outcome = CommandLine::Outcome::Refused;
        line.message += why + u'\n';
    };
    if (!parser.parse(arguments.isEmpty() ? QStringList{QStringLiteral("orvel-projector-sim")} : arguments)) {
        refuse(parser.errorText());
        return line;
    }
    if (parser.isSet(help)) {
        line.outcome = CommandLine::Outcome::Help;
        line.message = parser.helpText();
        return line;
    }
    if (!parser.positionalArguments().isEmpty())
        refuse(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));

    for (std::size_t i = 0; i < flags().size(); ++i) {
        if (parser.isSet(flagOptions[i]))
            flags()[i].apply(line.options);
    }
    for (std::size_t i = 0; i < texts().size(); ++i) {
        if (!parser.isSet(textOptions[i]))
            continue;
        // Given more than once, the last one counts, and every one must be good.
        for (const QString &value : parser.values(textOptions[i])) {
            if (value.isEmpty())
                refuse(QStringLiteral("--%1: a path is needed").arg(QString::fromLatin1(texts()[i].name)));
            else
                texts()[i].apply(line.options, value);
        }
    }
    for (std::size_t i = 0; i < numbers().size(); ++i) {
        if (!parser.isSet(numberOptions[i]))
            continue;
        const Number &row = numbers()[i];
        for (const QString &value : parser.values(numberOptions[i])) {
            if (const std::optional<double> number = readNumber(row, value))
                row.apply(line.options, *number);
            else
                refuse(QStringLiteral("--%1: \"%2\" is not %3")
                           .arg(QString::fromLatin1(row.name), value, describeRange(row)));
        }
    }
    return line;
}

QString linkRefusal(const QString &path)
{
    const QFileInfo at(path);
    if (!at.isSymLink() && !at.exists())
        return QString();
    if (at.isSymLink()) {
        const QString target = at.symLinkTarget();
        if (target.startsWith(QLatin1String("/dev/pts/")) || !QFileInfo::exists(target))
            return QString();
    }
    return QStringLiteral(
               "--link: %1 already exists and is not a link this simulator left; it is not replaced")
        .arg(path);
}

} // namespace orvel::sim
