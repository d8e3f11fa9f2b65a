// orvel-bench-fleet: what orvel-fleet costs at the size of a campus.
//
//   render   /metrics rendered in the process from N units with every reading fresh
//   fleet    orvel-fleet polling N simulated units on loopback every second (about two frames a
//            unit a second): its CPU, its resident memory per unit beyond an empty fleet, and the
//            latency of /metrics scrapes, first with prompt replies, then with every line busy
//            (each reply late, so that a frame is in flight on every line nearly all the time)
//
// usage: orvel-bench-fleet [--units N] [--seconds S] [--hold] [--busy-every MS] [--render-only] [--fleet
// PATH]
//                          [--sim PATH]

#include "fleet/exposition.h"
#include "fleet/readings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One measured figure and the limit it must stay under; main prints each one at the end as met
// only when value is strictly below goal, so a figure equal to its limit counts as not met.
struct Goal
{
    const char *what;
    double value;
    double goal;
    const char *unit;
};
// Filled in the order the benches run: benchRender always adds two, benchFleet up to three more,
// fewer if it returns early when a process does not come up.
std::vector<Goal> g_goals;
// Build-time defaults; main replaces both with the --fleet and --sim values before any process is
// started.
QString g_fleetProgram = QStringLiteral(ORVEL_FLEET);
QString g_simProgram = QStringLiteral(ORVEL_PROJECTOR_SIM);

void goal(const char *what, double value, double limit, const char *unit)
{
    g_goals.push_back({what, value, limit, unit});
}

// Percentiles of a sample, in its own unit.
struct Spread
{
    double p50 = 0, p99 = 0, max = 0;
    std::size_t count = 0;
};

// Takes the sample by value, so sorting it leaves the caller's vector in its order; an empty
// sample gives all zeros with count 0.
Spread spread(std::vector<double> values)
{
    Spread s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    // Rounds q times the last index to the nearest index: with 500 values, p50 is index 250 and
    // p99 is 0.99 × 499 + 0.5 = 494.51, so index 494; the min keeps a rounding past the end on the
    // last value.
    const auto at = [&values](double q) {
        return values[std::min(values.size() - 1, std::size_t(q * double(values.size() - 1) + 0.5))];
    };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = values.back();
    return s;
}

void printSpread(const char *what, const Spread &s, const char *unit)
{
    std::printf("  %-44s p50 %8.3f  p99 %8.3f  max %8.3f %s  (%zu)\n", what, s.p50, s.p99, s.max, unit,
                s.count);
}

// --- render -------------------------------------------------------------------------------

double threadCpuMs()
{
    // The calling thread's own processor time, so other processes and threads on the machine add
    // nothing to it.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Builds `units` synthetic records with every reading set, grouped forty to a building: unit 85 is
// b3-105 in Building 3, port 7006; the room name holds double quotes, so the render sees a label
// value with quotes in it.
void benchRender(int units)
{
    using namespace orvel::fleet;
    std::vector<UnitRecord> records;
    // Sized once before the pointers below are taken; growing records afterwards could move them
    // and leave the pointers dangling.
    records.resize(static_cast<std::size_t>(units));
    const qint64 now = 1'000'000;
    for (int i = 0; i < units; ++i) {
        UnitRecord &r = records[std::size_t(i)];
        r.config.id = QStringLiteral("b%1-%2").arg(i / 40 + 1).arg(100 + i % 40);
        r.config.port =
            QStringLiteral("rfc2217://ts-b%1.campus.example:%2").arg(i / 40 + 1).arg(7001 + i % 40);
        r.config.building = QStringLiteral("Building %1").arg(i / 40 + 1);
        r.config.room = QStringLiteral("Room \"%1\"").arg(100 + i % 40);
        r.config.ratedLampHours = 4000;
        r.up = r.polled = true;
        r.lastSuccessWallMs = 1'700'000'000'000 + i;
        r.lastAnswerMs = now;
        r.power = PowerState::On;
        r.powerAtMs = r.conditionAtMs = r.inputAtMs = r.lampUsedAtMs = r.lampLifeAtMs = now;
        // Every seventeenth unit gets a non-zero condition, so the render meets both kinds of
        // value.
        r.conditionBits = i % 17 == 0 ? 4 : 0;
        r.input = Input::Computer;
        r.lampUsedSeconds = 3600LL * (i % 4000);
        r.lampLifePercent = 100 - i % 100;
        // A thousand reply times per unit, cycling from 4 ms to 53 ms in 1 ms steps.
        for (int k = 0; k < 1000; ++k)
            r.replies.add(0.004 + 0.001 * (k % 50));
        r.commands = 123456;
        r.failures[0] = 7;
    }
    std::vector<const UnitRecord *> pointers;
    for (const UnitRecord &r : records)
        pointers.push_back(&r);
    RenderContext context;
    context.nowMs = now;
    context.version = QStringLiteral("bench");

    // Wall time, and the thread's own processor time, which a busy machine moves less.
    std::vector<double> times;
    std::vector<double> cpuTimes;
    qsizetype size = 0;
    // Five hundred renders; size keeps the byte count of the last one for the printout.
    for (int round = 0; round < 500; ++round) {
        const double cpu0 = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        const QByteArray text = renderMetrics(pointers, context);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpuTimes.push_back(threadCpuMs() - cpu0);
        size = text.size();
    }
    std::printf("render: /metrics from %d units with every reading fresh (%lld bytes)\n", units,
                static_cast<long long>(size));
    const Spread s = spread(times);
    printSpread("render time", s, "ms");
    const Spread cpu = spread(cpuTimes);
    printSpread("render time, processor", cpu, "ms");
    goal("/metrics render time at the units, p99", s.p99, 5, "ms");
    goal("/metrics render time at the units, p99 (processor)", cpu.p99, 5, "ms");

    // From the lines kept between scrapes, a fifth of the units with a reply since the last one.
    MetricsCache cache;
    // A first render before the timed rounds, so no round pays for filling the cache from nothing.
    cache.render(pointers, context);
    times.clear();
    for (int round = 0; round < 500; ++round) {
        // Starts at round % 5 and steps by five, so each round changes a fifth of the records and
        // every record changes once in five rounds.
        for (std::size_t i = std::size_t(round % 5); i < records.size(); i += 5) {
            records[i].replies.add(0.004 + 0.001 * (round % 50));
            ++records[i].commands;
            records[i].lastSuccessWallMs += 1000;
        }
        QElapsedTimer timer;
        timer.start();
        const QByteArray text = cache.render(pointers, context);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    printSpread("render time from the kept lines, a fifth changed", spread(times), "ms");
}

// --- the processes ------------------------------------------------------------------------

quint16 freePort()
{
    // Asks the system for any free loopback port by listening on port 0; the port is released
    // again when probe is destroyed on return, leaving it free for the fleet to bind.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

long clockTicks()
{
    // Clock ticks per second, the unit of the time fields in /proc/PID/stat.
    return sysconf(_SC_CLK_TCK);
}

// User and system CPU seconds of a process so far (`userOnly`: user seconds alone).
double cpuSeconds(qint64 pid, bool userOnly = false)
{
    // An unreadable file, as for a process that has gone, reads as 0 seconds.
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // After ") " the first field is the state (field 3), so index 11 is utime and index 12 is
    // stime; with 250 and 50 ticks at 100 a second that is 3.0 s, or 2.5 s for userOnly.
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + (userOnly ? 0 : fields[12].toLongLong())) / double(clockTicks());
}

// A line of /proc/PID/status in KiB, as VmRSS.
double statusKiB(qint64 pid, const char *key)
{
    // A line such as "VmRSS:    12345 kB" gives 12345: the key is cut off, the rest trimmed, and
    // the first word read; a missing key or file gives 0.
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toDouble();
    }
    return 0;
}

// One GET on loopback with blocking calls: the whole answer and its status, or nothing.
struct Answer
{
    int status = 0;
    QByteArray body;
    double ms = 0; // from the connect to the answer's last byte
};

std::optional<Answer> get(quint16 port, const char *path)
{
    // The answer is read into one block kept from scrape to scrape, as a scraper's own buffers are:
    // a block grown piece by piece for every answer would time the client's copying and page faults
    // along with the fleet.
    static std::vector<char> received(4 << 20);
    QElapsedTimer timer;
    timer.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // Five-second limits on sending and receiving, so a fleet that stops answering ends the read
    // with an error instead of blocking the bench.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<Answer> out;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        const QByteArray request = QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
            std::size_t size = 0;
            ssize_t n;
            while (true) {
                if (size == received.size())
                    received.resize(2 * received.size());
                // Reads until the peer closes (0) or the receive fails or times out (negative).
                n = ::recv(fd, received.data() + size, received.size() - size, 0);
                if (n <= 0)
                    break;
                size += std::size_t(n);
            }
            // The time runs from before the socket was made, so it includes connecting and reading
            // the whole body.
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            const QByteArrayView all(received.data(), qsizetype(size));
            const qsizetype head = all.indexOf("\r\n\r\n");
            // An answer counts only when the peer closed the connection, a header end was found
            // and the status line starts with HTTP/1.; the status is the three bytes from offset
            // 9, "200" in "HTTP/1.1 200 OK".
            if (n == 0 && head > 0 && all.startsWith("HTTP/1."))
                out = Answer{all.sliced(9, 3).toInt(), all.sliced(head + 4).toByteArray(), ms};
        }
    }
    ::close(fd);
    return out;
}

// From a scrape: how many units are up, the frames sent so far, and the failures by reason.
struct Counts
{
    int up = 0;
    double commands = 0;
    std::map<QByteArray, double> failures;
};

// Reads the exposition text line by line: a unit counts as up when its orvel_up line ends in 1,
// command counts are summed over all units, and failures are summed per value of the reason label,
// taken from after reason=" up to the next quote.
Counts counts(const QByteArray &metrics)
{
    Counts c;
    for (const QByteArray &line : metrics.split('\n')) {
        if (line.startsWith("orvel_up{") && line.endsWith("} 1")) {
            ++c.up;
        } else if (line.startsWith("orvel_commands_total{")) {
            c.commands += line.mid(line.lastIndexOf(' ') + 1).toDouble();
        } else if (line.startsWith("orvel_command_failures_total{")) {
            const qsizetype from = line.indexOf("reason=\"") + 8;
            const QByteArray reason = line.mid(from, line.indexOf('"', from) - from);
            c.failures[reason] += line.mid(line.lastIndexOf(' ') + 1).toDouble();
        }
    }
    return c;
}

class Fleet
{
public:
    // Writes a YAML configuration for the given addresses and starts the fleet on it; with no
    // addresses the units list is written as [], which gives the empty fleet used as the memory
    // baseline.
    Fleet(const QTemporaryDir &dir, const QStringList &addresses, bool hold) : m_port(freePort())
    {
        QByteArray config = "listen: 127.0.0.1:" + QByteArray::number(m_port) +
                            "\npoll:\n  status: 1s\n  lamp: 10m\n  reply_timeout: 2s\n  gap: 100ms\n"
                            "  max_backoff: 10s\nunits:";
        config += addresses.isEmpty() ? " []\n" : "\n";
        for (int i = 0; i < addresses.size(); ++i) {
            // The unit at index i is unit-(i+1) in building B(i/40+1), room 100 + i % 40, so index
            // 45 is unit-46 in B2, room "105"; with hold each unit gets hold: true.
            config += "  - id: unit-" + QByteArray::number(i + 1) + "\n    port: " + addresses[i].toUtf8() +
                      "\n    building: B" + QByteArray::number(i / 40 + 1) + "\n    room: \"" +
                      QByteArray::number(100 + i % 40) + "\"\n    rated_lamp_hours: 4000\n" +
                      (hold ? "    hold: true\n" : "");
        }
        // Named by the unit count, so the empty fleet's file and the full fleet's file are
        // separate.
        const QString path = dir.filePath(QStringLiteral("fleet-%1.yaml").arg(addresses.size()));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(config);
        file.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The fleet's standard output is thrown away and its errors go to the bench's own error
        // stream.
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(g_fleetProgram, {QStringLiteral("--config"), path});
    }
    // Asks the process to stop, gives it five seconds, then kills it.
    ~Fleet()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

    // Up to a hundred tries a hundred milliseconds apart, a little over ten seconds in all, for
    // /-/healthy to answer 200.
    bool waitHealthy()
    {
        for (int i = 0; i < 100; ++i) {
            if (const auto answer = get(m_port, "/-/healthy"); answer && answer->status == 200)
                return true;
            QThread::msleep(100);
        }
        return false;
    }
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }

private:
    quint16 m_port;
    QProcess m_process;
};

class Simulator
{
public:
    explicit Simulator(int units)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(g_simProgram,
                        {QStringLiteral("--units"), QString::number(units), QStringLiteral("--listen"),
                         QStringLiteral("127.0.0.1:0"), QStringLiteral("--control"), QStringLiteral("-")});
        QElapsedTimer timer;
        timer.start();
        // The simulator prints one address a line on its standard output; lines are read until
        // there are `units` of them or thirty seconds have passed, so a slow start leaves fewer
        // addresses, which benchFleet checks.
        while (m_addresses.size() < units && timer.elapsed() < 30000) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(1000))
                continue;
            while (m_process.canReadLine() && m_addresses.size() < units)
                m_addresses << QString::fromUtf8(m_process.readLine()).trimmed();
        }
    }
    ~Simulator()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    // Writes one rule a line to the simulator's standard input.
    void control(const QByteArray &rule)
    {
        m_process.write(rule + '\n');
        m_process.waitForBytesWritten(1000);
        // Its "set RULE" comes back on standard output; reading it keeps the pipe empty.
        m_process.waitForReadyRead(2000);
        m_process.readAll();
    }
    const QStringList &addresses() const { return m_addresses; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QStringList m_addresses;
};

// Scrapes /metrics every `every` for `length`; the latencies in ms and the frames sent meanwhile.
struct Window
{
    std::vector<double> latencies;
    double cpu = 0;     // seconds of one core used by the fleet
    double userCpu = 0; // of which in the fleet's own code and libraries, not the kernel
    double simCpu = 0;  // and by the simulator
    double frames = 0;
    double seconds = 0;
    int failed = 0;
    int upAtEnd = 0;
    int leastUp = -1;                      // the fewest units up at any scrape
    std::map<QByteArray, double> failures; // failures meanwhile, by reason
};

// Scrapes /metrics every `every` until `length` has passed; one scrape before the loop sets the
// starting counts and is left out of the latencies, and the processor times of both processes are
// read just before and just after the loop.
Window watch(const Fleet &fleet, const Simulator &sim, std::chrono::milliseconds length,
             std::chrono::milliseconds every)
{
    Window w;
    const auto first = get(fleet.port(), "/metrics");
    const Counts before = first ? counts(first->body) : Counts{};
    const double cpu0 = cpuSeconds(fleet.pid());
    const double user0 = cpuSeconds(fleet.pid(), true);
    const double sim0 = cpuSeconds(sim.pid());
    QElapsedTimer timer;
    timer.start();
    Counts last = before;
    // A scrape slower than `every` leaves no pause, so the next one starts at once.
    while (timer.elapsed() < length.count()) {
        QElapsedTimer one;
        one.start();
        const auto answer = get(fleet.port(), "/metrics");
        if (answer && answer->status == 200) {
            w.latencies.push_back(answer->ms);
            last = counts(answer->body);
            // leastUp stays -1 when no scrape in the window succeeded.
            w.leastUp = w.leastUp < 0 ? last.up : std::min(w.leastUp, last.up);
        } else {
            ++w.failed;
        }
        const qint64 rest = every.count() - one.elapsed();
        if (rest > 0)
            QThread::msleep(static_cast<unsigned long>(rest));
    }
    w.seconds = double(timer.nsecsElapsed()) / 1e9;
    w.cpu = cpuSeconds(fleet.pid()) - cpu0;
    w.userCpu = cpuSeconds(fleet.pid(), true) - user0;
    w.simCpu = cpuSeconds(sim.pid()) - sim0;
    // Frames are the growth of the summed command counters between the first scrape and the last
    // successful one.
    w.frames = last.commands - before.commands;
    w.upAtEnd = last.up;
    // Only reasons whose count grew are kept; a reason first seen in the window counts from zero.
    for (const auto &[reason, count] : last.failures) {
        const auto was = before.failures.find(reason);
        const double more = count - (was == before.failures.end() ? 0 : was->second);
        if (more > 0)
            w.failures[reason] = more;
    }
    return w;
}

void printUnitsAndFailures(const Window &w, int units)
{
    std::printf("  units up: at least %d of %d at every scrape, %d at the end; failures meanwhile:",
                w.leastUp, units, w.upAtEnd);
    if (w.failures.empty())
        std::printf(" none");
    for (const auto &[reason, count] : w.failures)
        std::printf(" %s %.0f", reason.constData(), count);
    std::printf("\n");
}

int benchFleet(int units, int seconds, bool hold, std::chrono::milliseconds busyScrapes)
{
    QTemporaryDir dir;
    // A settings store of its own: the fleet reads [Ports] from it, and the user's is never touched.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());

    std::printf("\nfleet: %d simulated units on loopback, status every 1 s, %s\n", units,
                hold ? "connections held open" : "each connection opened and closed every cycle");

    double emptyRss = 0;
    {
        Fleet empty(dir, {}, hold);
        if (!empty.waitHealthy()) {
            std::fprintf(stderr, "the empty fleet did not come up\n");
            return 1;
        }
        QThread::sleep(2);
        emptyRss = statusKiB(empty.pid(), "VmRSS:");
    }

    // Started before the fleet, whose configuration needs the simulator's addresses.
    Simulator sim(units);
    if (sim.addresses().size() != units) {
        std::fprintf(stderr, "the simulator gave %lld of %d addresses\n",
                     static_cast<long long>(sim.addresses().size()), units);
        return 1;
    }
    Fleet fleet(dir, sim.addresses(), hold);
    if (!fleet.waitHealthy()) {
        std::fprintf(stderr, "the fleet did not come up\n");
        return 1;
    }
    // Every unit up, then one lamp round and some settling.
    QElapsedTimer warm;
    warm.start();
    int up = 0;
    // Scrapes every half second until every unit is up or sixty seconds have passed; the count
    // printed is the last one read.
    while (warm.elapsed() < 60000) {
        if (const auto answer = get(fleet.port(), "/metrics"); answer && answer->status == 200)
            up = counts(answer->body).up;
        if (up == units)
            break;
        QThread::msleep(500);
    }
    std::printf("  %d of %d units up after %.1f s\n", up, units, double(warm.elapsed()) / 1000.0);
    QThread::sleep(5);

    const Window prompt = watch(fleet, sim, std::chrono::seconds(seconds), 250ms);
    const double rss = statusKiB(fleet.pid(), "VmRSS:");
    const double hwm = statusKiB(fleet.pid(), "VmHWM:");
    // Processor seconds over wall seconds: 1.5 s of processor in a 30 s window is 5 %.
    const double cpuShare = 100.0 * prompt.cpu / prompt.seconds;
    std::printf("  frames sent                                  %8.0f a second\n",
                prompt.frames / prompt.seconds);
    std::printf("  fleet CPU                                    %8.2f %% of one core (user %.2f %%; "
                "simulator: %.2f %%)\n",
                cpuShare, 100.0 * prompt.userCpu / prompt.seconds, 100.0 * prompt.simCpu / prompt.seconds);
    std::printf("  fleet RSS                                    %8.0f KiB (peak %.0f; empty fleet %.0f)\n",
                rss, hwm, emptyRss);
    // Memory the units add beyond an empty fleet: 20000 KiB against 12000 KiB with 500 units is 16
    // KiB a unit.
    const double perUnit = (rss - emptyRss) / units;
    std::printf("  RSS per unit beyond an empty fleet           %8.2f KiB\n", perUnit);
    printSpread("scrape latency, replies prompt", spread(prompt.latencies), "ms");
    printUnitsAndFailures(prompt, units);
    if (prompt.failed)
        std::printf("  scrapes failed: %d\n", prompt.failed);
    goal("fleet CPU at ~1000 frames/s", cpuShare, 10, "% of one core");
    goal("RSS per unit beyond an empty fleet", perUnit, 16, "KiB");

    // Every line busy: each reply 300 ms late, so that with the 100 ms gap a unit's two or three
    // status frames keep its line waiting most of every second.
    sim.control("all:delay=300");
    // Three seconds for the delay to take effect on every line before measuring.
    QThread::sleep(3);
    const Window busy = watch(fleet, sim, std::chrono::seconds(seconds), busyScrapes);
    std::printf("  with every reply 300 ms late, scraped every %lld ms: %.0f frames a second, fleet CPU "
                "%.2f %%, %d units up\n",
                static_cast<long long>(busyScrapes.count()), busy.frames / busy.seconds,
                100.0 * busy.cpu / busy.seconds, busy.upAtEnd);
    const Spread busySpread = spread(busy.latencies);
    printSpread("scrape latency, every line busy", busySpread, "ms");
    printUnitsAndFailures(busy, units);
    if (busy.failed)
        std::printf("  scrapes failed: %d\n", busy.failed);
    goal("scrape latency while every line is busy, p99", busySpread.p99, 10, "ms");
    // Only a failed scrape makes the exit status 1; a goal not met does not.
    return prompt.failed + busy.failed > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("What orvel-fleet costs with many units."));
    parser.addHelpOption();
    const QCommandLineOption unitsOption(QStringLiteral("units"), QStringLiteral("Units (default 500)."),
                                         QStringLiteral("n"), QStringLiteral("500"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Length of each measuring window (default 30)."),
                                           QStringLiteral("s"), QStringLiteral("30"));
    const QCommandLineOption holdOption(QStringLiteral("hold"),
                                        QStringLiteral("Keep every unit's connection open between cycles."));
    const QCommandLineOption busyEveryOption(
        QStringLiteral("busy-every"),
        QStringLiteral("Milliseconds between scrapes while every line is busy (default 100; Prometheus' "
                       "usual 15000 leaves every unit changed since the last scrape)."),
        QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption renderOnlyOption(QStringLiteral("render-only"),
                                              QStringLiteral("Only the in-process render."));
    const QCommandLineOption fleetOption(QStringLiteral("fleet"), QStringLiteral("The orvel-fleet to run."),
                                         QStringLiteral("path"), g_fleetProgram);
    const QCommandLineOption simOption(QStringLiteral("sim"), QStringLiteral("The simulator to run."),
                                       QStringLiteral("path"), g_simProgram);
    parser.addOptions(
        {unitsOption, secondsOption, holdOption, busyEveryOption, renderOnlyOption, fleetOption, simOption});
    parser.process(application);
    g_fleetProgram = parser.value(fleetOption);
    g_simProgram = parser.value(simOption);
    // Out-of-range or unreadable values are clamped: units 1 to 2000, seconds 5 to 3600, and below
    // the busy scrape interval 10 ms to 60000 ms.
    const int units = std::clamp(parser.value(unitsOption).toInt(), 1, 2000);
    const int seconds = std::clamp(parser.value(secondsOption).toInt(), 5, 3600);

    // The in-process render always runs; --render-only only leaves out the processes.
    benchRender(units);
    int status = 0;
    if (!parser.isSet(renderOnlyOption))
        status = benchFleet(
            units, seconds, parser.isSet(holdOption),
            std::chrono::milliseconds(std::clamp(parser.value(busyEveryOption).toInt(), 10, 60000)));

    std::printf("\ngoals:\n");
    // The goals of whatever ran, in the order they were added; they are printed but do not change
    // the exit status.
    for (const Goal &g : g_goals)
        std::printf("  %-52s %9.2f %-14s goal < %g  %s\n", g.what, g.value, g.unit, g.goal,
                    g.value < g.goal ? "met" : "NOT MET");
    return status;
}
