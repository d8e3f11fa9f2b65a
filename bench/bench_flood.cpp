// The panel against a server on the network that sends as fast as it can and never reads:
// the whole panel (its window on the offscreen platform, the port, the monitor, the
// session log) opens a stored tcp:// or rfc2217:// port on a loopback server in a thread
// of this process. The server is quiet for a while (the idle figures), then floods.
//
// Figures: resident memory idle and the most under the flood (goal: within 16 MiB of idle),
// the CPU of the panel's thread, and how late a 10 ms timer and a posted event run on the
// panel's event loop (goal: under 100 ms). A server that floods before it confirms the line
// settings must still be cut off by the open's time limit.
//
//   build/bench/orvel-bench-flood [flood seconds]    (each case in a process of its own)

#include "app/panel.h"
#include "monitor/trafficrecord.h"
#include "processinfo.h"
#include "store.h"
#include "ui/main/form1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kTick = 10ms;
constexpr std::chrono::milliseconds kQuiet = 2000ms;

// What a server with the COM port option says when it takes 9600 8N1 and the rest.
const QByteArray kConfirmation =
    QByteArray::fromHex("fffd00fffb00fffb03fffd2cfffa2c6500002580fff0fffa2c6608fff0"
                        "fffa2c6701fff0fffa2c6801fff0fffa2c6901fff0");

// A loopback server in a thread of its own, with blocking sockets: it takes one
// connection, says `greeting`, stays quiet for kQuiet, then sends `flood` without pause
// and never reads, until stopped.
class FloodServer
{
public:
    FloodServer(QByteArray greeting, QByteArray flood)
        : m_greeting(std::move(greeting)), m_flood(std::move(flood))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            std::perror("loopback server");
            std::exit(1);
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~FloodServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    qint64 sent() const { return m_sent; }
    bool flooding() const { return m_flooding; }

private:
    void run()
    {
        // The server stands for a device elsewhere on the network: it does not take the
        // panel's processor from it.
        ::setpriority(PRIO_PROCESS, pid_t(::gettid()), 19);
        int client = -1;
        while (!m_stop && client < 0) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) == 1)
                client = ::accept(m_listener, nullptr, nullptr);
        }
        if (client < 0)
            return;
        // Blocked sends wake up now and then to see whether the run is over.
        const timeval wake{0, 100 * 1000};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &wake, sizeof wake);
        sendAll(client, m_greeting);
        for (auto quiet = kQuiet; quiet > 0ms && !m_stop; quiet -= 50ms)
            std::this_thread::sleep_for(50ms);
        m_flooding = true;
        while (!m_stop && sendAll(client, m_flood)) {
        }
        ::close(client);
    }
    bool sendAll(int client, const QByteArray &bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size() && !m_stop) {
            const ssize_t n = ::send(client, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n > 0) {
                at += n;
                m_sent += n;
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return false; // the panel has gone
            }
        }
        return true;
    }

    QByteArray m_greeting;
    QByteArray m_flood;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_flooding{false};
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

double threadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The event loop's answer times while one phase lasts.
long involuntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// The event loop's answer times while one phase lasts. On a busy machine the scheduler may
// take the processor away for a time slice: a tick in which that happened is counted apart,
// as is the tick in which the open ended (a failed open brings up the port dialog).
struct Phase
{
    std::vector<double> lateMs;   // a 10 ms timer's lateness
    double lateOwnMs = 0;         // the worst tick in which the panel kept the processor
    int preempted = 0;            // ticks in which the scheduler took it away
    double lateAtOpenEndMs = 0;   // the tick in which the open ended
    std::vector<double> postedMs; // from posting an event to its handling
    long rssMostKb = 0;
    double cpuStart = 0;
    double cpuSeconds = 0;
    QElapsedTimer wall;
    double wallSeconds = 0;

    void begin()
    {
        cpuStart = threadCpuSeconds();
        wall.start();
    }
    void end()
    {
        cpuSeconds = threadCpuSeconds() - cpuStart;
        wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    }
};

double worst(const std::vector<double> &samples)
{
    return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}

double percentile(std::vector<double> samples, double q)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))];
}

struct Case
{
    const char *name;
    const char *scheme;
    QByteArray greeting;
    QByteArray flood;
    bool confirmed; // the open ends in opened() before the flood; otherwise in openFailed()
};

bool runCase(const Case &c, std::chrono::milliseconds floodTime)
{
    test::TempStore store;
    FloodServer server(c.greeting, c.flood);
    store.set(QStringLiteral("Ports/COM1"),
              QStringLiteral("%1://127.0.0.1:%2").arg(c.scheme).arg(server.port()));
    store.set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));

    QElapsedTimer sinceStart;
    sinceStart.start();
    app::Panel panel;
    double openedAt = -1;
    double failedAt = -1;
    QObject::connect(&panel.serialLink(), &port::SerialLink::opened, &panel,
                     [&] { openedAt = double(sinceStart.elapsed()) / 1e3; });
    QObject::connect(&panel.serialLink(), &port::SerialLink::openFailed, &panel,
                     [&] { failedAt = double(sinceStart.elapsed()) / 1e3; });
    panel.start();

    Phase idle;
    Phase flood;
    Phase *phase = nullptr;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    long lastSwitches = involuntarySwitches();
    bool openEnded = false;
    QObject::connect(&panel.serialLink(), &port::SerialLink::openFailed, &panel, [&] { openEnded = true; });
    QObject::connect(&panel.serialLink(), &port::SerialLink::opened, &panel, [&] { openEnded = true; });
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTick);
    QObject::connect(&tick, &QTimer::timeout, &panel, [&] {
        const qint64 now = clock.nsecsElapsed();
        const long switches = involuntarySwitches();
        if (phase && lastTick > 0) {
            const double late = std::max(0.0, double(now - lastTick) / 1e6 - double(kTick.count()));
            if (openEnded) {
                phase->lateAtOpenEndMs = std::max(phase->lateAtOpenEndMs, late);
            } else {
                phase->lateMs.push_back(late);
                if (switches != lastSwitches)
                    ++phase->preempted;
                else
                    phase->lateOwnMs = std::max(phase->lateOwnMs, late);
            }
        }
        openEnded = false;
        lastTick = now;
        lastSwitches = switches;
        if (phase) {
            Phase *posted = phase;
            QMetaObject::invokeMethod(
                &panel,
                [&clock, posted, now] {
                    posted->postedMs.push_back(double(clock.nsecsElapsed() - now) / 1e6);
                },
                Qt::QueuedConnection);
        }
    });
    QTimer sample;
    sample.setInterval(100ms);
    QObject::connect(&sample, &QTimer::timeout, &panel, [&] {
        if (phase)
            phase->rssMostKb = std::max(phase->rssMostKb, test::rssKb());
    });
    tick.start();
    sample.start();

    // The panel's own event loop turns meanwhile (processEvents with a time would spin).
    const auto runFor = [](std::chrono::milliseconds time, const std::function<bool()> &until) {
        QEventLoop loop;
        QTimer::singleShot(time, &loop, &QEventLoop::quit);
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (until())
                loop.quit();
        });
        check.start(50ms);
        loop.exec();
    };
    // Settled after start-up: the idle phase is the second half of the quiet time.
    runFor(kQuiet / 2, [] { return false; });
    idle.begin();
    phase = &idle;
    runFor(kQuiet, [&] { return server.flooding(); });
    idle.end();
    const long idleRss = test::rssKb();
    idle.rssMostKb = std::max(idle.rssMostKb, idleRss);

    const qint64 sentBefore = server.sent();
    flood.begin();
    phase = &flood;
    // A server that never confirms is cut off by the open's time limit within this time.
    runFor(floodTime, [] { return false; });
    flood.end();
    phase = nullptr;
    const double sentMb = double(server.sent() - sentBefore) / 1e6;
    const bool windowUp = panel.mainWindow().isVisible();

    std::printf("%s\n", c.name);
    std::printf("  open: %s after %.2f s; window shown: %s; server sent %.0f MB in the flood (%.0f MB/s)\n",
                openedAt >= 0   ? "opened"
                : failedAt >= 0 ? "failed"
                                : "still opening",
                openedAt >= 0 ? openedAt : failedAt, windowUp ? "yes" : "NO", sentMb,
                sentMb / flood.wallSeconds);
    if (failedAt >= 0 && openedAt >= 0)
        std::printf("  then failed at %.2f s\n", failedAt);
    qint64 recordBytes = 0;
    for (std::size_t i = 0; i < panel.monitor().record().size(); ++i)
        recordBytes += panel.monitor().record().at(i).bytes.size();
    const double growthMib = double(flood.rssMostKb - idleRss) / 1024.0;
    std::printf("  RSS idle %.1f MiB, most under the flood %.1f MiB: %+.1f MiB (goal within 16)\n",
                double(idleRss) / 1024.0, double(flood.rssMostKb) / 1024.0, growthMib);
    std::printf("  CPU of the panel's thread: idle %.1f %%, under the flood %.1f %% of a core\n",
                100.0 * idle.cpuSeconds / idle.wallSeconds, 100.0 * flood.cpuSeconds / flood.wallSeconds);
    std::printf("  10 ms timer late: idle worst %.1f ms; flood p99 %.1f ms, worst %.1f ms (goal under 100); "
                "%d of %zu flood ticks preempted, the worst of the others %.1f ms\n",
                worst(idle.lateMs), percentile(flood.lateMs, 0.99), worst(flood.lateMs), flood.preempted,
                flood.lateMs.size(), flood.lateOwnMs);
    if (flood.lateAtOpenEndMs > 0 || idle.lateAtOpenEndMs > 0)
        std::printf("  the tick in which the open ended: %.1f ms late\n",
                    std::max(flood.lateAtOpenEndMs, idle.lateAtOpenEndMs));
    std::printf("  the traffic record holds %zu entries, %.1f MiB of bytes (its budget: %.0f MiB)\n",
                panel.monitor().record().size(), double(recordBytes) / 1048576.0,
                double(monitor::TrafficRecord::kByteBudget) / 1048576.0);
    std::printf("  posted event handled after: idle worst %.1f ms; flood p99 %.1f ms, worst %.1f ms\n",
                worst(idle.postedMs), percentile(flood.postedMs, 0.99), worst(flood.postedMs));
    const bool openAsMeant = c.confirmed ? openedAt >= 0 : (failedAt >= 0 && openedAt < 0);
    if (!openAsMeant)
        std::printf("  UNEXPECTED: the open did not end as it should\n");
    // The tick in which a failed open brought up the port dialog is the dialog's cost, not the flood's.
    const bool memoryMet = growthMib <= 16.0;
    const bool loopMet = worst(flood.lateMs) < 100.0;
    if (!memoryMet)
        std::printf("  MISSED: memory (%.1f MiB of the growth is the traffic record's bytes)\n",
                    double(recordBytes) / 1048576.0);
    if (!loopMet || !windowUp)
        std::printf("  MISSED: the window answering within 100 ms\n");
    return openAsMeant && windowUp && memoryMet && loopMet;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int seconds = arguments.size() > 1 ? std::max(1, arguments[1].toInt()) : 10;

    QByteArray nops;
    QByteArray askAgain;
    QByteArray subWithoutEnd = QByteArray::fromHex("fffa2c");
    for (int i = 0; i < (1 << 19); ++i) {
        nops += "\xff\xf1";
        askAgain += QByteArray::fromHex("fffd63");
        subWithoutEnd += 'x';
    }
    const QByteArray quiet = QByteArray(1 << 20, 'Q');
    const std::vector<Case> cases = {
        {"tcp://, 'Q' * 2**20 without pause", "tcp", {}, quiet, true},
        {"rfc2217://, confirmed, then IAC NOP without pause", "rfc2217", kConfirmation, nops, true},
        {"rfc2217://, confirmed, then IAC DO 99 without pause", "rfc2217", kConfirmation, askAgain, true},
        {"rfc2217://, IAC NOP before any confirmation", "rfc2217", {}, nops, false},
        {"rfc2217://, IAC SB 44 without SE before any confirmation", "rfc2217", {}, subWithoutEnd, false},
    };
    // One case: this process.
    if (arguments.size() > 3 && arguments[2] == u"--case") {
        const int index = arguments[3].toInt();
        if (index < 0 || index >= int(cases.size()))
            return 2;
        return runCase(cases[std::size_t(index)], std::chrono::seconds(seconds)) ? 0 : 1;
    }
    // Each case in a process of its own: memory that one case's heap has kept would hide
    // another's growth.
    int failures = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::fflush(stdout);
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        one.start(QCoreApplication::applicationFilePath(),
                  {QString::number(seconds), QStringLiteral("--case"), QString::number(i)});
        if (!one.waitForFinished(-1) || one.exitStatus() != QProcess::NormalExit || one.exitCode() != 0)
            ++failures;
    }
    std::printf("%s\n", failures ? "SOME GOALS MISSED" : "all goals met");
    return failures ? 1 : 0;
}
