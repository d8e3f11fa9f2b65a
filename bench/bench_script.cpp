// What orvel-script costs beyond the line and the projector: the time from a
// reply's last byte leaving the projector to the next frame's last byte reaching
// it, over the catalog walk, and the walk's total time against what the line
// needs at 9600 baud. A pseudo-terminal carries the bytes without a baud rate,
// and a thread plays the projector at once, so what remains is the program's.
//
//   build/bench/orvel-bench-script [walks]
//   chrt -f 10 build/bench/orvel-bench-script 20    # on a busy machine: other processes kept out of the
//   figure

#include "projector.h"
#include "projectorend.h"
#include "script/parser.h"
#include "script/runner.h"
#include "settings/settingsstore.h"
#include "store.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace orvel;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

using Clock = steady_clock;

// Bits on the wire per byte at 8N1: a start bit, eight data bits, a stop bit.
constexpr double kBitsPerByte = 10.0;
constexpr double kBaud = 9600.0;

struct Exchange
{
    Clock::time_point frameArrived; // the frame's CR read by the projector
    Clock::time_point replySent;
    std::string frame;
    std::size_t frameBytes = 0;
    std::size_t replyBytes = 0;
};

// The projector's end: reads frames, answers each at once as the simulator's projector does.
double cpuMicroseconds(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

void playProjector(int fd, std::atomic<bool> &stop, std::vector<Exchange> &exchanges, double &cpu)
{
    sim::Projector projector(sim::Settings{}, sim::Clock::now());
    sim::FrameReader reader;
    char buffer[512];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        const Clock::time_point arrived = Clock::now();
        reader.feed(std::string_view(buffer, std::size_t(n)), [&](std::string_view frame, bool) {
            Exchange exchange;
            exchange.frameArrived = arrived;
            exchange.frame = std::string(frame);
            exchange.frameBytes = frame.size() + 1;
            const std::optional<std::string> reply = projector.answer(frame, sim::Clock::now());
            if (reply) {
                exchange.replySent = Clock::now();
                (void)!::write(fd, reply->data(), reply->size());
                exchange.replyBytes = reply->size();
            }
            exchanges.push_back(exchange);
        });
    }
    cpu = cpuMicroseconds(CLOCK_THREAD_CPUTIME_ID);
}

double percentile(std::vector<double> samples, double share)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, std::size_t(share * double(samples.size())))];
}

// A figure of this process from /proc/self/status, in KiB: VmRSS now, VmHWM its peak.
long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The peak is counted from now (the kernel's peak-RSS reset).
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// What reading hostile scripts takes: the reader's memory beyond the text itself, and its time.
void measureReading()
{
    struct Case
    {
        const char *name;
        QByteArray text;
    };
    const Case cases[] = {
        {"16 MiB of one-letter lines", QByteArray(8 * 1024 * 1024, 'a').replace("a", "a\n")},
        {"16 MiB of one-letter words on one line", QByteArray(8 * 1024 * 1024, 'a').replace("a", "a ")},
        {"repeat 1000000 of repeat 1000000 of an empty test",
         "repeat 1000000\nrepeat 1000000\ntest \"x\"\nend\nend\nend\n"},
        {"the largest script taken: 100000 steps from one repeat",
         "repeat 100000\nsend \"POWR????\" expect status \"Power ON\"\nend\n"},
        {"100000 steps, each on a line of its own",
         QByteArray("send \"FREZ   1\" expect ack within 300ms   # a comment\n").repeated(100000)},
    };
    std::printf("reading hostile scripts (goal: under 64 MiB beyond the text, a second or less)\n");
    for (const Case &c : cases) {
        resetPeak();
        const long before = statusKiB("VmRSS:");
        const auto start = Clock::now();
        const script::ParseResult parsed = script::parseScript(c.text, QStringLiteral("bench"), 1000ms);
        const double ms = duration<double, std::milli>(Clock::now() - start).count();
        const long peak = statusKiB("VmHWM:");
        std::printf("  %-56s %7.1f ms, peak %6.1f MiB above the start, %zu steps, %zu faults\n", c.name, ms,
                    double(peak - before) / 1024.0, parsed.script.steps.size(), parsed.errors.size());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int walks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    measureReading();

    QFile file(QStringLiteral(ORVEL_SOURCE_DIR "/examples/catalog-walk.orvel"));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray text = file.readAll();
    script::ParseResult parsed = script::parseScript(text, file.fileName(), script::defaultStepLimit());
    if (!parsed.errors.empty())
        return 1;

    test::TempStore store;
    test::ProjectorEnd end;
    std::atomic<bool> stop{false};
    std::vector<double> ownMicroseconds;
    double walkMs = 0;
    double programCpu = 0;
    double lineMs = 0;
    std::size_t steps = 0;
    for (int walk = 0; walk < walks; ++walk) {
        std::vector<Exchange> exchanges;
        stop = false;
        double projectorCpu = 0;
        std::thread projector(playProjector, end.fd(), std::ref(stop), std::ref(exchanges),
                              std::ref(projectorCpu));
        const double cpuBefore = cpuMicroseconds(CLOCK_PROCESS_CPUTIME_ID);
        settings::SettingsStore settings;
        script::Unit unit({0, end.devicePath()}, settings, {&parsed.script});
        QObject::connect(&unit, &script::Unit::done, &application, &QCoreApplication::quit);
        unit.start();
        application.exec();
        if (!unit.openFailure().isEmpty())
            return 1;
        stop = true;
        projector.join();
        // The program's CPU time: the process's, less the thread that plays the projector.
        programCpu += cpuMicroseconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore - projectorCpu;

        const bool passed = std::all_of(unit.results().begin(), unit.results().end(), [](const auto &r) {
            return r.outcome == script::StepResult::Outcome::Passed;
        });
        if (!passed || exchanges.size() < 2) {
            std::fprintf(stderr, "the walk did not pass\n");
            return 1;
        }
        for (std::size_t i = 1; i < exchanges.size(); ++i) {
            const double us =
                duration<double, std::micro>(exchanges[i].frameArrived - exchanges[i - 1].replySent).count();
            ownMicroseconds.push_back(us);
            if (us > 1000 && std::getenv("ORVEL_BENCH_VERBOSE"))
                std::printf("  slow: %.0f us before \"%s\" (after \"%s\")\n", us, exchanges[i].frame.c_str(),
                            exchanges[i - 1].frame.c_str());
        }
        walkMs +=
            duration<double, std::milli>(exchanges.back().replySent - exchanges.front().frameArrived).count();
        for (const Exchange &e : exchanges)
            lineMs += double(e.frameBytes + e.replyBytes) * kBitsPerByte / kBaud * 1000.0;
        steps += exchanges.size();
    }
    walkMs /= walks;
    lineMs /= walks;
    steps /= std::size_t(walks);

    std::printf("orvel-script over the catalog walk (%zu frames, %d walks)\n", steps, walks);
    std::printf(
        "  program's own time per step (reply sent -> next frame arrived): median %.1f us, p99 %.1f us, "
        "worst %.1f us (goal: p99 under 1000 us)\n",
        percentile(ownMicroseconds, 0.5), percentile(ownMicroseconds, 0.99),
        percentile(ownMicroseconds, 1.0));
    // A loaded machine puts other processes between the reply and the next frame; the CPU
    // time the program spends per step does not depend on them.
    const auto over =
        std::count_if(ownMicroseconds.begin(), ownMicroseconds.end(), [](double us) { return us > 1000; });
    std::printf("  steps over 1 ms: %ld of %zu; the program's CPU time per step (every thread but the "
                "projector's): %.1f us\n",
                long(over), ownMicroseconds.size(), programCpu / double(steps * std::size_t(walks)));
    std::printf(
        "  walk on a pseudo-terminal: %.1f ms; the line's minimum at 9600 baud 8N1: %.1f ms; at 9600 baud "
        "the walk would take %.1f ms (%.2f%% above the minimum)\n",
        walkMs, lineMs, lineMs + walkMs, 100.0 * walkMs / lineMs);
    return 0;
}
