// Any bytes as a script: the parser either reports faults, each with a place in
// the text, or gives steps the runner can take; a reply of any bytes is then
// judged against each step without harm.

#include "rig.h"

#include "port/seriallink.h"
#include "protocol/catalog.h"
#include "protocol/frame.h"
#include "script/parser.h"
#include "script/runner.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace orvel;
using fuzz::fail;
using namespace std::chrono_literals;

namespace {

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The text up to the first NUL is the script; what follows is a reply to judge it by.
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    // With no NUL the reply is empty; the first NUL itself belongs to neither part, so "a\0xy"
    // gives the script "a" and the reply "xy".
    const qsizetype split = input.indexOf('\0');
    const QByteArray text = split < 0 ? input : input.left(split);
    const QByteArray reply = split < 0 ? QByteArray() : input.mid(split + 1);

    const script::ParseResult parsed = script::parseScript(text, QStringLiteral("f"), 1000ms);
    // A script of n newlines has n + 1 lines, and a column may reach one past the text's size so a
    // fault can sit just after its last character.
    const qsizetype lines = text.count('\n') + 1;
    for (const script::ParseError &error : parsed.errors) {
        if (error.where.line < 1 || error.where.line > lines || error.where.column < 1 ||
            error.where.column > text.size() + 1 || error.message.isEmpty())
            fail("a fault without a place in the text");
    }
    // Only a script without faults goes on to have its steps checked and judged.
    if (!parsed.errors.empty())
        return 0;

    const script::Script &script = parsed.script;
    // Steps and test cases count together against the one bound.
    if (script.steps.size() + script.tests.size() > script::kMostSteps)
        fail("more steps and test cases than a script may unroll into");
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const script::Step &step = script.steps[i];
        // Only a test index at or past the number of tests fails here.
        if (step.test >= int(script.tests.size()))
            fail("a step in a test that does not exist");
        if (step.where.line < 1 || step.where.line > lines)
            fail("a step without its line");
        // A Pause is the only kind of step that may have no positive time limit.
        if (step.kind != script::StepKind::Pause && step.limit <= 0ms)
            fail("a frame without a time limit");
        if (step.kind == script::StepKind::Send || step.kind == script::StepKind::WaitUntil) {
            if (step.bytes.isEmpty() || step.bytes.contains('['))
                fail("a command that is empty or holds a CR marker");
            // The cast to uchar keeps bytes of 0x80 and above from reading as negative, so only
            // true control bytes below 0x20 fail.
            for (const char c : step.bytes) {
                if (uchar(c) < 0x20)
                    fail("a command with a control character");
            }
        }
        if (step.kind == script::StepKind::Send || step.kind == script::StepKind::WaitUntil) {
            // After the length check, the first four bytes are compared with the first four of
            // each catalog entry, and at least one must match.
            if (std::size_t(step.bytes.size()) != protocol::kCommandLength)
                fail("a command that is not a frame's eight characters");
            const std::string_view code(step.bytes.constData(), 4);
            if (std::none_of(protocol::CommandCatalog.begin(), protocol::CommandCatalog.end(),
                             [code](std::string_view entry) { return entry.substr(0, 4) == code; }))
                fail("a command whose code the catalog does not hold");
        }
        if (step.kind == script::StepKind::Raw && step.bytes.isEmpty())
            fail("raw bytes that are none");
        // This holds for every kind of step, Raw included: no step's bytes may exceed what the
        // output queue can take.
        if (step.bytes.size() > port::SerialLink::kOutputQueueLimit)
            fail("a frame the line's queue could never take");
        // Only the first 64 steps are judged, so a script that unrolls into many steps costs at
        // most 64 judgements per input.
        if (i < 64) {
            script::StepResult result;
            result.reply = reply;
            // The status is the reply's first 12 bytes read as Latin-1, so a reply of 20 bytes
            // gives 12 characters; an empty reply gives a null status.
            result.status = reply.isEmpty() ? QString() : QString::fromLatin1(reply.left(12));
            const bool passed = script::judge(step, result);
            // However judge decides, it must fill in both what it expected and what it received.
            if (result.expected.isEmpty() || result.received.isEmpty())
                fail("a judgement that cannot say what it expected and received");
            // A step that expects nothing must not pass once any reply has come.
            if (passed && step.expect.kind == script::Expect::Nothing && !reply.isEmpty())
                fail("a reply passed as no reply");
        }
    }
    return 0;
}
