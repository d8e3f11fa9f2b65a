#pragma once

#include "projector.h"

#include <QString>
#include <QStringList>

namespace orvel::sim {

// What the simulator's command line asks for.
struct Options
{
    QString device;      // a real serial device; empty: a pseudo-terminal
    int store = 0;       // record the pseudo-terminal as this port number
    QString link;        // name the device by this link too
    QString listen;      // HOST:PORT: a raw TCP socket instead of a serial line
    bool silent = false; // never answer
    int delayMs = 0;
    bool split = false;
    bool noise = false;
    long hangupAfter = 0; // frames; 0: never
    int returnAfterMs = -1;
    bool log = false;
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

// Reads the arguments (the program's name first). It touches nothing outside itself.
CommandLine readCommandLine(const QStringList &arguments);

// Why a link cannot be made at `path`, or nothing: only a link that an earlier
// simulator left (one to a pseudo-terminal, or to nothing) is ever replaced.
QString linkRefusal(const QString &path);

} // namespace orvel::sim
