#pragma once

#include "script/grammar.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

namespace orvel::script {

// Where a step or a fault is in its script; lines and columns count from 1.
struct Location
{
    QString file;
    int line = 0;
    int column = 0;
};

struct Expectation
{
    Expect kind = Expect::Any;
    QByteArray bytes;     // Reply: the bytes
    QString text;         // Status: the status text; Match: the pattern; Rxd: the tokens as written
    QStringList words;    // Rxd: the tokens, one per received byte
    bool negated = false; // a wait until a status is no longer the one given
};

enum class StepKind
{
    Send,      // a command, CR added; sets LastCommand
    Raw,       // bytes as given
    Pause,     // nothing sent
    WaitUntil, // a query sent until its status text is the one wanted
};

// One step as it runs: blocks are unrolled, settings applied.
struct Step
{
    StepKind kind = StepKind::Send;
    Location where;
    QString source;                       // the statement as written, without its comment
    QByteArray bytes;                     // Send and WaitUntil: the command without CR; Raw: the bytes
    Expectation expect;                   // WaitUntil: Status
    std::chrono::milliseconds limit{};    // for the reply to one frame
    std::chrono::milliseconds gap{};      // least quiet time before the frame
    std::chrono::milliseconds interval{}; // WaitUntil: between polls
    std::chrono::milliseconds total{};    // WaitUntil: for the whole wait; Pause: its length
    int test = -1;                        // the named block it belongs to, an index into Script::tests
};

struct TestBlock
{
    QString name;
    Location where;
};

struct Script
{
    QString file;
    std::vector<TestBlock> tests; // one per run of a named block (a block repeated three times is three)
    std::vector<Step> steps;
};

struct ParseError
{
    Location where;
    QString message;

    // "file:line:column: message", as compilers and CI servers print them.
    QString toString() const;
};

} // namespace orvel::script
