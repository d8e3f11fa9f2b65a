// Any bytes off the line, after any last command: rendered into display tokens
// by the traffic monitor's received mode, then interpreted into the status display.

#include "monitor/tokens.h"
#include "rig.h"
#include "statuscheck.h"

#include <QCoreApplication>

#include <cstdlib>
#include <string>

using namespace orvel;
using fuzz::fail;

namespace {

fuzz::MonitorRig *rig = nullptr;

// The last commands worth trying: every status query, and frames that are not one.
const char *const kLastCommands[] = {
    "POWR????\r", "TABN   1\r", "TLPS   1\r", "TPOW   1\r", "TLTT   1\r", "TLTM   1\r",
    "TLTL   1\r", "IRGB????\r", "IVED????\r", "IMOD????\r", "ICHK????\r", "TLPN   1\r",
    "POWR   1\r", "VOUD +10\r", "",           "POWR????",
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    rig = new fuzz::MonitorRig;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const char *last = kLastCommands[data[0] % std::size(kLastCommands)];
    rig->monitor.setLastCommand(QByteArray(last));
    // Whatever the display showed before stays unless the reply decides otherwise.
    rig->monitor.Timer4_Timer();
    const QByteArray reply(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    rig->monitor.Hyouji(reply, monitor::TrafficMonitor::Mode::Received);
    const QString &rxd = rig->monitor.rxd();
    const qsizetype rendered = std::min(reply.size(), monitor::kRenderLimit);
    if (rxd.size() < 1 + 2 * rendered || rxd.size() > 1 + 7 * rendered)
        fail("rendering length");
    for (const QChar c : rxd) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7A)
            fail("a rendered character outside the tokens");
    }
    if (!test::isPossibleStatus(rig->monitor.status(), rxd))
        fail("a status text that is neither in the table, a lamp figure nor \" Error\"");
    if (rig->monitor.lastCommand() != QByteArray(last))
        fail("interpretation changed LastCommand");
    return 0;
}
