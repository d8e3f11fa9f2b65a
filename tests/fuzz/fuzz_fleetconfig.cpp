// Any text as the fleet's configuration file: every fault placed, and a sound result always usable.

#include "fleet/config.h"
#include "rig.h"

#include <QCoreApplication>

#include <set>

using namespace orvel;
using fuzz::fail;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const fleet::ConfigResult result = fleet::parseConfig(text);
    // A file holding n newlines has n + 1 lines, and one more is allowed so a fault may name the
    // line just past the end; "a\nb" gives 3.
    const int lines = int(text.count('\n')) + 2;
    for (const fleet::ConfigFault &fault : result.faults) {
        if (fault.message.isEmpty())
            fail("a fault without words");
        // Zero passes for both line and column; only negative values, or a line beyond that bound,
        // fail.
        if (fault.line < 0 || fault.line > lines || fault.column < 0)
            fail("a fault placed outside the file");
    }
    // A result that is not sound must carry no units at all, so nothing of a faulty file can be
    // used.
    if (!result.sound()) {
        if (!result.config.units.empty())
            fail("units of a faulty file kept");
        return 0;
    }
    std::set<QString> ids;
    std::set<QString> ports;
    for (const fleet::UnitConfig &unit : result.config.units) {
        // The set's insert gives false in second for an id already seen, so the second unit with
        // that id fails.
        if (!fleet::isValidUnitId(unit.id) || !ids.insert(unit.id).second)
            fail("a sound file with a bad or repeated id");
        if (!fleet::portObjection(unit.port).isEmpty() || !ports.insert(unit.port).second)
            fail("a sound file with a bad or repeated port");
    }
    const fleet::PollSettings &poll = result.config.poll;
    // Each of the five poll durations must be above zero and at most a day; exactly 24 hours
    // passes.
    for (const fleet::Milliseconds d : {poll.status, poll.lamp, poll.replyTimeout, poll.gap, poll.maxBackoff}) {
        if (d.count() <= 0 || d > std::chrono::hours(24))
            fail("a sound file with a duration out of range");
    }
    return 0;
}
