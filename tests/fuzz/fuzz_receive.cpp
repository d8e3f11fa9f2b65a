// The receive path across many notifications: pieces of any size and content arrive, among
// sends, reply-wait ticks and display-clear ticks. RxBuffer accumulates up to its cap and
// drops the rest, and RxD, rendered piece by piece, is always what a rendering of the whole
// buffer gives.
//
// Input: a program of steps. Each step is one byte, its low three bits the kind:
//   0-3  a piece: a length byte L, then L bytes (fewer at the input's end)
//   4    a long piece: a count byte N, a length byte L, then L bytes repeated N + 1 times
//   5    a send from the main window
//   6    the reply-wait tick (Timer2)
//   7    the display-clear tick (Timer4)

#include "monitor/tokens.h"
#include "rig.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

using namespace orvel;
using fuzz::fail;

namespace {

fuzz::MonitorRig *rig = nullptr;

struct Reader
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;

    bool atEnd() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    QByteArray bytes(size_t count)
    {
        count = std::min(count, size - std::min(at, size));
        QByteArray piece(reinterpret_cast<const char *>(data + at), qsizetype(count));
        at += count;
        return piece;
    }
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
    monitor::TrafficMonitor &monitor = rig->monitor;
    monitor.Timer2_Timer();
    monitor.Timer4_Timer();
    monitor.resetReplyState();

    // What the buffer must hold and what must have been dropped, kept apart from the monitor.
    QByteArray expected;
    qint64 dropped = monitor.droppedBytes();
    Reader in{data, size};
    while (!in.atEnd()) {
        const uint8_t step = in.byte() & 7;
        if (step <= 4) {
            QByteArray piece;
            if (step == 4) {
                const int count = in.byte() + 1;
                piece = in.bytes(in.byte()).repeated(count);
            } else {
                piece = in.bytes(in.byte());
            }
            const QString before = monitor.rxd();
            const qsizetype taken = std::min(monitor::kRenderLimit - expected.size(), piece.size());
            expected += piece.first(taken);
            dropped += piece.size() - taken;
            monitor.receive(piece);
            if (monitor.waitReply() != 0)
                fail("a receive left WaitReply set");
            if (taken == 0 && !piece.isEmpty()) {
                if (monitor.rxd() != before)
                    fail("a piece that found the buffer full changed RxD");
                continue;
            }
            const monitor::Rendering whole = monitor::renderTokens(expected);
            if (monitor.rxd() != whole.text)
                fail("RxD differs from a rendering of the whole buffer");
            const monitor::Legends legends = monitor.legends();
            if ((whole.legends.ack && !legends.ack) || (whole.legends.cr && !legends.cr) ||
                (whole.legends.space && !legends.space))
                fail("a legend the buffer reveals is hidden");
        } else if (step == 5) {
            monitor.sendCommand("POWR????");
            expected.clear();
            if (!monitor.rxd().isEmpty())
                fail("a send left RxD");
        } else if (step == 6) {
            const bool waiting = monitor.waitReply() == 1;
            monitor.Timer2_Timer();
            expected.clear();
            if (waiting && monitor.rxd() != QLatin1String(monitor::kNoReplyMarker))
                fail("no marker after an unanswered send");
            if (monitor.legends() != monitor::Legends{})
                fail("legends left after the reply wait");
        } else {
            monitor.Timer4_Timer();
            if (!monitor.rxd().isEmpty() || !monitor.txd().isEmpty())
                fail("displays left after the clear");
        }
        if (monitor.rxBuffer() != expected)
            fail("RxBuffer differs from what arrived, up to its cap");
        if (monitor.droppedBytes() != dropped)
            fail("dropped bytes miscounted");
    }
    return 0;
}
