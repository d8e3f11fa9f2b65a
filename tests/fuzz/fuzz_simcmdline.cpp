// The simulator's command line: any options, in any order, with any values.

#include "options.h"
#include "rig.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace orvel;

namespace {

using fuzz::Choices;

// One numeric option's name and its inclusive bounds. Each entry is used both to build an argument
// and to judge whether plain digits given to it must be accepted.
struct Range
{
    const char *name;
    long low;
    long high;
};

// The numeric options and the values they take, as the help text states them.
constexpr Range kRanges[] = {{"store", 1, 15},
                             {"delay", 0, 600000},
                             {"hangup-after", 1, 1000000000},
                             {"return-after", 0, 600000},
                             {"cooling", 0, 86400},
                             {"condition", 0, 127},
                             {"units", 1, 2000}};
// Options given here are never range-checked: choosing any of them clears `plain`, so a refusal is
// not treated as a fault.
constexpr const char *kOthers[] = {"silent",     "split", "noise",   "log",         "standby",
                                   "device",     "link",  "listen",  "lamp-speed",  "refuse",
                                   "unit-fault", "help",  "no-such", "signal-units"};
// Options that take a value.
constexpr const char *kValued[] = {"device", "link",       "listen",      "lamp-speed",
                                   "refuse", "unit-fault", "signal-units"};

// Prints the reason and the whole command line joined by spaces, then aborts, so the fuzzer keeps
// the input as a crash.
[[noreturn]] void fail(const char *what, const QStringList &arguments)
{
    std::fprintf(stderr, "%s: %s\n", what, qPrintable(arguments.join(u' ')));
    std::abort();
}

QString value(Choices &in)
{
    static const char *const kTexts[] = {"inf",
                                         "-inf",
                                         "nan",
                                         "1e308",
                                         "1e-320",
                                         "0x10",
                                         " 7",
                                         "1.5",
                                         "-0",
                                         "+3",
                                         "",
                                         "abc",
                                         "9223372036854775808",
                                         "1e6",
                                         "0.000001"};
    // Once the input runs out, `pick` returns 0, so this case is taken. With all three factors 0
    // it yields "-4096", which is never plain digits.
    switch (in.pick(4)) {
    case 0:
        // Spans -4096 to 255·255·255-4096 = 16577279. For example, picks 2, 3 and 4 give 24-4096 =
        // -4072.
        return QString::number(long(in.pick(256)) * long(in.pick(256)) * long(in.pick(256)) - 4096);
    case 1:
        return QString::fromLatin1(kTexts[in.pick(std::size(kTexts))]);
    case 2:
        // A fraction written with up to eight significant digits. For example, 200/(1+3) gives
        // "50" and 1/(1+2) gives "0.33333333".
        return QString::number(double(in.pick(256)) / (1 + in.pick(256)), 'g', 8);
    default:
        // Up to 12 input bytes read as UTF-8, which may be empty or malformed.
        return in.text(12);
    }
}

// A unit rule, mostly well formed: units, a setting, perhaps a value.
QString rule(Choices &in)
{
    static const char *const kUnits[] = {"1", "2", "all", "1-3", "3-1", "0", "2,4", "x", "", "1-2000"};
    static const char *const kSettings[] = {"silent", "condition", "refuse", "delay", "units",
                                            "store",  "standby",   "noise",  "bogus", ""};
    QString text = QString::fromLatin1(kUnits[in.pick(std::size(kUnits))]);
    // Seven times in eight a colon separates the units from the setting. Otherwise the two run
    // together.
    if (in.pick(8) != 0)
        text += u':';
    text += QString::fromLatin1(kSettings[in.pick(std::size(kSettings))]);
    if (in.pick(2))
        text += u'=' + value(in);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Static, so a single application object is created and outlives every input.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Choices in(data, size);
    QStringList arguments{QStringLiteral("orvel-projector-sim")};
    bool plain = true; // only known options, each numeric one with plain digits
    QList<std::pair<const Range *, long>> given;
    // The cap of 40 counts the program name, which keeps each command line short whatever the
    // input's length.
    while (!in.empty() && arguments.size() < 40) {
        const unsigned kind = in.pick(3);
        if (kind == 0) {
            const Range &range = kRanges[in.pick(std::size(kRanges))];
            const QString text = value(in);
            // Chooses between the attached form "--store=5" and the separate form "--store 5".
            const bool attached = in.pick(2);
            const QString name = QStringLiteral("--") + QString::fromLatin1(range.name);
            if (attached)
                arguments << name + u'=' + text;
            else
                arguments << name << text;
            // One to nine digits always fit in a long, so `toLong` cannot overflow. Leading zeros
            // pass: "007" is recorded as 7. A sign, a blank or a decimal point makes the line not
            // plain.
            static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
            if (digits.match(text).hasMatch())
                given.append({&range, text.toLong()});
            else
                plain = false;
        } else if (kind == 1) {
            const QString name = QString::fromLatin1(kOthers[in.pick(std::size(kOthers))]);
            arguments << QStringLiteral("--") + name;
            // Valued options consume one more argument. "unit-fault" takes a unit rule, and every
            // other valued option takes a value.
            if (std::find_if(std::begin(kValued), std::end(kValued), [&name](const char *valued) {
                    return name == QLatin1String(valued);
                }) != std::end(kValued))
                arguments << (name == u"unit-fault" ? rule(in) : value(in));
            plain = false;
        } else {
            // A free argument of up to 10 bytes, which may be empty or not an option at all.
            arguments << in.text(10);
            plain = false;
        }
    }

    const sim::CommandLine line = sim::readCommandLine(arguments);
    using Outcome = sim::CommandLine::Outcome;
    // A refusal must carry a message that is not blank, and help must carry its text.
    if (line.outcome == Outcome::Refused && line.message.trimmed().isEmpty())
        fail("refused without a word", arguments);
    if (line.outcome == Outcome::Help && line.message.isEmpty())
        fail("help without a text", arguments);
    if (line.outcome != Outcome::Run) {
        // Plain digits in range, and nothing else, always run.
        bool allInRange = plain;
        // Every occurrence of an option is checked, so a repeated option with one out-of-range
        // value does not count as all in range.
        for (const auto &[range, number] : given)
            allInRange = allInRange && number >= range->low && number <= range->high;
        if (allInRange && line.outcome == Outcome::Refused)
            fail("refused good values", arguments);
        return 0;
    }

    // Whatever runs, runs with values inside their ranges.
    const sim::Options &o = line.options;
    // `store` may also be 0, and `returnAfterMs` may also be -1. The cooling limit of 24 hours
    // matches the 86400 seconds in kRanges.
    const bool inRange = (o.store == 0 || (o.store >= 1 && o.store <= 15)) && o.delayMs >= 0 &&
                         o.delayMs <= 600000 && o.hangupAfter >= 0 && o.hangupAfter <= 1000000000 &&
                         o.returnAfterMs >= -1 && o.returnAfterMs <= 600000 && o.projector.condition >= 0 &&
                         o.projector.condition <= 127 && o.units >= 1 && o.units <= sim::kMostUnits &&
                         o.projector.cooling.count() >= 0 && o.projector.cooling <= std::chrono::hours(24) &&
                         std::isfinite(o.projector.lampSpeed) && o.projector.lampSpeed > 0 &&
                         o.projector.lampSpeed <= 1e6;
    if (!inRange)
        fail("ran with a value out of range", arguments);
    // Every unit's own options stay in range too, and every rule names units that exist.
    for (const sim::UnitRule &unitRule : o.unitRules) {
        // Each rule's highest named unit must not exceed the unit count. For example, a rule
        // "1-2000" with `units` 3 must not run.
        if (unitRule.units.highest() > o.units)
            fail("ran with a rule for a unit that does not exist", arguments);
    }
    if (!o.listen.isEmpty() && !o.device.isEmpty())
        fail("ran with --listen and --device", arguments);
    // Resolves the options for the last unit, whose number is at least 1 because of the check
    // above. Writing `!(lampSpeed > 0)` also catches NaN.
    const sim::Options last = sim::optionsOfUnit(o, o.units);
    if (last.projector.condition < 0 || last.projector.condition > 127 || last.delayMs < 0 ||
        last.delayMs > 600000 || !(last.projector.lampSpeed > 0))
        fail("a unit ran with a value out of range", arguments);
    // Plain digits out of range are never run.
    for (const auto &[range, number] : given) {
        // A value that was plain digits but outside its option's bounds should have been refused
        // rather than run.
        if (number < range->low || number > range->high)
            fail("ran with plain digits out of range", arguments);
    }
    return 0;
}
