#pragma once

#include "projector.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace orvel::sim {

// The most units one simulator plays at once.
inline constexpr int kMostUnits = 2000;

// Units by number, from 1: "all", "3", "5-9" or a list of them, as "1,4,10-12".
struct UnitSet
{
    std::vector<std::pair<int, int>> ranges; // first and last, both included
    bool all = false;

    bool contains(int unit) const;
    int highest() const;
};

// One setting of some units: "3:condition=16", "all:silent", "5-9:refuse=POWR,FREZ".
struct UnitRule
{
    UnitSet units;
    QString name;
    QString value;
    bool hasValue = false;
};

// What the simulator's command line asks for.
struct Options
{
    QString device;      // a real serial device; empty: a pseudo-terminal
    int store = 0;       // record the pseudo-terminal as this port number
    QString link;        // name the device by this link too
    QString listen;      // HOST:PORT as given: a raw TCP socket instead of a serial line
    QString listenHost;  // its host, a loopback address
    int listenPort = -1; // its port; 0: any free one
    bool silent = false; // never answer
    int delayMs = 0;
    bool split = false;
    bool noise = false;
    long hangupAfter = 0; // frames; 0: never
    int returnAfterMs = -1;
    bool log = false;
    int units = 1;
    std::vector<UnitRule> unitRules; // in the order given; a later one wins
    QString control;                 // where commands are read at run time: "-" standard input, or a FIFO
    UnitSet signalUnits;             // silenced by SIGUSR1 and brought back by SIGUSR2
    Settings projector;
};

struct CommandLine
{
    enum class Outcome
    {
        Run,
        Help,    // print `message` and end with 0
        Refused, // print `message` on stderr and end with 2
    };
    Outcome outcome = Outcome::Run;
    QString message;
    Options options;
};

// Reads the arguments (the program's name first). It touches nothing outside itself
// but the file that --unit-faults names, which it only reads.
CommandLine readCommandLine(const QStringList &arguments);

// The options of one unit (from 1): the program's own, then every rule that names it.
Options optionsOfUnit(const Options &options, int unit);

// A line of commands given at run time: rules separated by spaces, each one a setting
// that may change while the units run (silent, condition, refuse ...). Every rule is
// checked before any is applied; the rules, or why they are refused.
struct ControlLine
{
    std::vector<UnitRule> rules;
    QString refusal;
};
ControlLine readControlLine(const QString &line, int units);

// Applies one rule's setting to a unit's options; it was checked when it was read.
void applyRule(Options &options, const UnitRule &rule);

// The command codes of the catalog (the first four characters of its entries).
const std::vector<std::string> &catalogCodes();

// Why a link cannot be made at `path`, or nothing: only a link that an earlier
// simulator left (one to a pseudo-terminal, or to nothing) is ever replaced.
QString linkRefusal(const QString &path);

} // namespace orvel::sim
