// Several programs writing the settings store at once: each round starts that many
// projector simulators together, each with --store N of its own, reads the device each
// prints, and reads the store until every simulator's key holds its device. Keys lost
// (goal: 0), writes refused, and the time from the start to the last key stored.
//
//   build/bench/orvel-bench-store [rounds] [writers]     (defaults 100 and 8)

#include "settings/initext.h"
#include "store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// Far longer than eight writers ever take their turns in.
constexpr qint64 kSettleMs = 10'000;

struct Round
{
    int lost = 0;
    int refused = 0;
    int silent = 0; // simulators that printed no device in time
    qint64 ms = 0;
};

Round runRound(const test::TempStore &store, int writers)
{
    QFile::remove(store.filePath());
    Round round;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QProcess>> simulators;
    for (int i = 1; i <= writers; ++i) {
        auto &simulator = simulators.emplace_back(std::make_unique<QProcess>());
        simulator->start(QStringLiteral(ORVEL_PROJECTOR_SIM),
                         {QStringLiteral("--store"), QString::number(i)});
    }
    std::vector<QString> devices(std::size_t(writers) + 1);
    for (int i = 1; i <= writers; ++i) {
        QProcess &simulator = *simulators[std::size_t(i) - 1];
        while (!simulator.canReadLine() && simulator.waitForReadyRead(10'000)) {
        }
        devices[std::size_t(i)] = QString::fromLocal8Bit(simulator.readLine()).trimmed();
        if (devices[std::size_t(i)].isEmpty())
            ++round.silent;
    }
    // A simulator prints its device, then writes the store: the round ends when every key is
    // there, or when every simulator has had time to write and one is still missing.
    const auto missing = [&] {
        const settings::IniText ini(store.readRaw());
        int count = 0;
        for (int i = 1; i <= writers; ++i) {
            if (!devices[std::size_t(i)].isEmpty() &&
                ini.value(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(i)) != devices[std::size_t(i)])
                ++count;
        }
        return count;
    };
    QElapsedTimer waited;
    waited.start();
    while (missing() > 0 && !waited.hasExpired(kSettleMs))
        QThread::msleep(1);
    round.ms = clock.elapsed();
    round.lost = missing();
    for (auto &simulator : simulators) {
        if (simulator->readAllStandardError().contains("--store"))
            ++round.refused;
        simulator->kill();
        simulator->waitForFinished(5'000);
    }
    return round;
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int writers = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 64) : 8;
    const test::TempStore store;

    int lost = 0;
    int refused = 0;
    int silent = 0;
    int badRounds = 0;
    std::vector<qint64> times;
    for (int r = 0; r < rounds; ++r) {
        const Round round = runRound(store, writers);
        lost += round.lost;
        refused += round.refused;
        silent += round.silent;
        badRounds += round.lost + round.refused + round.silent > 0;
        times.push_back(round.ms);
    }
    std::sort(times.begin(), times.end());
    qint64 total = 0;
    for (const qint64 ms : times)
        total += ms;
    std::printf("store: %d writers at once, %d rounds\n", writers, rounds);
    std::printf("  keys lost        %d of %d (rounds with a fault: %d)\n", lost, writers * rounds, badRounds);
    std::printf("  writes refused   %d\n", refused);
    std::printf("  no device shown  %d\n", silent);
    std::printf("  round time       median %lld ms, slowest %lld ms, all rounds %lld ms\n",
                static_cast<long long>(times[times.size() / 2]), static_cast<long long>(times.back()),
                static_cast<long long>(total));
    return lost + refused + silent == 0 ? 0 : 1;
}
