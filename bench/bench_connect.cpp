// The longest stall of the event loop while the link opens a port on the network:
// from open() to opened or failed, a zero-interval timer notes every turn of the
// loop, and the longest gap between two turns is the stall. Goal: under 50 ms.
//
//   build/bench/orvel-bench-connect [rounds]

#include "link/seriallink.h"
#include "link/settingsstore.h"
#include "projectorend.h"
#include "ser2net.h"
#include "store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvel;

namespace {

struct Outcome
{
    double stallMs;
    double totalMs;
    bool opened;
};

Outcome measure(link::SerialLink &link)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, &link, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    turn.start();
    const bool atOnce = link.open();
    if (!atOnce)
        link.waitUntilOpened();
    const qint64 end = clock.nsecsElapsed();
    longest = std::max(longest, end - last);
    turn.stop();
    const Outcome outcome{double(longest) / 1e6, double(end) / 1e6, link.isOpen()};
    link.close();
    return outcome;
}

void report(const char *name, std::vector<Outcome> outcomes)
{
    std::vector<double> stalls;
    double total = 0;
    int opened = 0;
    for (const Outcome &o : outcomes) {
        stalls.push_back(o.stallMs);
        total += o.totalMs;
        opened += o.opened;
    }
    std::sort(stalls.begin(), stalls.end());
    std::printf(
        "%-34s stall median %6.2f ms, worst %6.2f ms; open takes %7.1f ms on average; %d/%zu opened\n", name,
        stalls[stalls.size() / 2], stalls.back(), total / double(outcomes.size()), opened, outcomes.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    test::TempStore temp;
    link::SettingsStore store;
    link::SerialLink link(store);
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
        for (int i = 0; i < rounds; ++i)
            outcomes.push_back(measure(link));
        report(c.name, outcomes);
    }
    // One connection that nobody answers: the time limit ends it.
    temp.set(QStringLiteral("Ports/COM1"), QStringLiteral("tcp://192.0.2.1:4001"));
    report("unanswered address (time limit)", {measure(link)});
    return 0;
}
