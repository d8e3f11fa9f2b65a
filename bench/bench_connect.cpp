// The longest stall of the event loop while the link opens a port on the network:
// from open() to opened or failed, a zero-interval timer notes every turn of the
// loop, and the longest gap between two turns is the stall. Goal: under 50 ms.
// On a busy machine the scheduler may take the processor away for a time slice;
// a gap in which that happened (an involuntary context switch) is counted apart,
// so the figure that matters, the program's own stall, is not hidden by others' load.
//
//   build/bench/orvel-bench-connect [rounds]

#include "port/seriallink.h"
#include "projectorend.h"
#include "ser2net.h"
#include "settings/settingsstore.h"
#include "store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace orvel;

namespace {

bool g_showFailures = false;

long involuntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

struct Outcome
{
    double stallMs;     // the longest gap in which the program kept the processor
    double preemptedMs; // the longest gap in which the scheduler took it away
    double totalMs;
    double callMs; // open() itself, before the event loop turns again
    bool opened;
};

Outcome measure(port::SerialLink &link)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 preempted = 0;
    long switches = involuntarySwitches();
    const auto note = [&] {
        const qint64 now = clock.nsecsElapsed();
        const long nowSwitches = involuntarySwitches();
        qint64 &slot = nowSwitches != switches ? preempted : longest;
        slot = std::max(slot, now - last);
        last = now;
        switches = nowSwitches;
    };
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, &link, note);
    clock.start();
    turn.start();
    const bool atOnce = link.open();
    const double callMs = double(clock.nsecsElapsed()) / 1e6;
    if (!atOnce)
        link.waitUntilOpened();
    note();
    const qint64 end = clock.nsecsElapsed();
    turn.stop();
    const Outcome outcome{double(longest) / 1e6, double(preempted) / 1e6, double(end) / 1e6, callMs,
                          link.isOpen()};
    if (!outcome.opened && g_showFailures)
        std::printf("  (%s)\n", qPrintable(link.openFailure()));
    link.close();
    return outcome;
}

void report(const char *name, std::vector<Outcome> outcomes)
{
    std::vector<double> stalls;
    double total = 0;
    double preempted = 0;
    double call = 0;
    int opened = 0;
    for (const Outcome &o : outcomes) {
        stalls.push_back(o.stallMs);
        preempted = std::max(preempted, o.preemptedMs);
        call = std::max(call, o.callMs);
        total += o.totalMs;
        opened += o.opened;
    }
    std::sort(stalls.begin(), stalls.end());
    std::printf("%-28s stall median %5.2f ms, worst %5.2f ms (open() itself %5.2f, preempted %5.2f); "
                "open %6.1f ms on average; %d/%zu opened\n",
                name, stalls[stalls.size() / 2], stalls.back(), call, preempted,
                total / double(outcomes.size()), opened, outcomes.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    test::TempStore temp;
    settings::SettingsStore store;
    port::SerialLink link(store);
    link.setPortNumber(1);

    struct Case
    {
        const char *name;
        QString address;
    };
    std::vector<Case> cases = {
        {"unknown host name", QStringLiteral("tcp://no-such-projector.invalid:4001")},
        {"refused port", QStringLiteral("tcp://127.0.0.1:%1").arg(test::freeTcpPort())},
        {"host name, refused", QStringLiteral("rfc2217://localhost:%1").arg(test::freeTcpPort())},
        // The documentation range: unroutable, or refused at once where there is no network.
        {"unroutable address", QStringLiteral("tcp://192.0.2.1:4001")},
    };

    test::ProjectorEnd projector;
    std::unique_ptr<test::Ser2Net> server;
    if (!test::Ser2Net::program().isEmpty()) {
        server = std::make_unique<test::Ser2Net>(projector.devicePath());
        if (server->start()) {
            cases.push_back({"ser2net, raw TCP", server->rawAddress()});
            cases.push_back({"ser2net, RFC 2217 negotiated", server->rfc2217Address()});
        }
    }
    if (!server)
        std::printf("(ser2net not installed: its cases are left out)\n");

    for (const Case &c : cases) {
        temp.set(QStringLiteral("Ports/COM1"), c.address);
        std::vector<Outcome> outcomes;
        g_showFailures = std::strncmp(c.name, "ser2net", 7) == 0; // the others are meant to fail
        for (int i = 0; i < rounds; ++i) {
            outcomes.push_back(measure(link));
            // ser2net lets go of its device a moment after the client has gone.
            if (g_showFailures) {
                QEventLoop pause;
                QTimer::singleShot(std::chrono::milliseconds(300), &pause, &QEventLoop::quit);
                pause.exec();
            }
        }
        report(c.name, outcomes);
    }
    return 0;
}
