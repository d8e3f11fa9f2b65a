// What the projector simulator costs when it plays a fleet: N units on loopback ports,
// first idle, then with a client sending status queries to every unit in turn at a
// given total rate. Prints the simulator's CPU (per cent of one core, from its own
// /proc counters) and its resident memory, and the memory per unit beyond one unit.
// Goals: 500 units idle use no CPU; under 1,000 frames a second, under 10 % of one core;
// under 16 KiB resident per idle unit.
//
//   build/bench/orvel-bench-simfleet [units] [frames per second] [seconds]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// User and system time of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command's name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12
               ? double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK))
               : 0;
}

long rssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

struct Simulator
{
    QProcess process;
    QStringList addresses;

    bool start(int units)
    {
        process.start(QStringLiteral(ORVEL_PROJECTOR_SIM),
                      {QStringLiteral("--units"), QString::number(units), QStringLiteral("--listen"),
                       QStringLiteral("127.0.0.1:0")});
        if (!process.waitForStarted())
            return false;
        QElapsedTimer clock;
        clock.start();
        while (addresses.size() < units && clock.elapsed() < 30000) {
            if (!process.canReadLine())
                process.waitForReadyRead(200);
            while (process.canReadLine())
                addresses << QString::fromLatin1(process.readLine()).trimmed();
        }
        return addresses.size() == units;
    }

    ~Simulator()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
};

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int units = arguments.size() > 1 ? arguments[1].toInt() : 500;
    const int rate = arguments.size() > 2 ? arguments[2].toInt() : 1000;
    const int seconds = arguments.size() > 3 ? arguments[3].toInt() : 10;
    if (units < 1 || rate < 1 || seconds < 1) {
        std::fprintf(stderr, "usage: orvel-bench-simfleet [units] [frames per second] [seconds]\n");
        return 2;
    }

    long oneUnitKb = 0;
    {
        Simulator one;
        if (!one.start(1))
            return 1;
        wait(500);
        oneUnitKb = rssKb(one.process.processId());
    }

    Simulator fleet;
    QElapsedTimer clock;
    clock.start();
    if (!fleet.start(units)) {
        std::fprintf(stderr, "the simulator did not start %d units\n", units);
        return 1;
    }
    const qint64 pid = fleet.process.processId();
    std::printf("%d units up in %lld ms\n", units, clock.elapsed());
    wait(1000);
    const long idleKb = rssKb(pid);
    double before = cpuSeconds(pid);
    wait(seconds * 1000);
    const double idleCpu = (cpuSeconds(pid) - before) / seconds * 100;
    std::printf("idle: CPU %.2f %% of one core, RSS %ld KiB (one unit: %ld KiB; %.1f KiB per further unit)\n",
                idleCpu, idleKb, oneUnitKb, double(idleKb - oneUnitKb) / std::max(1, units - 1));

    // One client connection per unit, as a fleet's poller holds them.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    long replies = 0;
    for (const QString &address : fleet.addresses) {
        auto socket = std::make_unique<QTcpSocket>();
        const QString hostPort = address.mid(6);
        socket->connectToHost(hostPort.section(u':', 0, -2), hostPort.section(u':', -1).toUShort());
        QTcpSocket *raw = socket.get();
        QObject::connect(raw, &QTcpSocket::readyRead, raw,
                         [raw, &replies] { replies += raw->readAll().count('\r'); });
        clients.push_back(std::move(socket));
    }
    for (auto &client : clients) {
        if (client->state() != QAbstractSocket::ConnectedState && !client->waitForConnected(5000)) {
            std::fprintf(stderr, "a unit did not take a connection\n");
            return 1;
        }
    }
    wait(500);
    const long connectedKb = rssKb(pid);

    // Frames in batches every 10 ms, spread over the units in turn.
    long sent = 0;
    std::size_t next = 0;
    QElapsedTimer load;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, &pace, [&] {
        const long due = long(load.elapsed() * rate / 1000);
        for (; sent < due; ++sent) {
            clients[next]->write("POWR????\r");
            next = (next + 1) % clients.size();
        }
    });
    before = cpuSeconds(pid);
    load.start();
    pace.start(10);
    wait(seconds * 1000);
    pace.stop();
    const double busyCpu = (cpuSeconds(pid) - before) / (double(load.elapsed()) / 1000) * 100;
    wait(500);
    std::printf("%d frames/s for %d s: CPU %.2f %% of one core, %ld of %ld frames answered, RSS %ld KiB "
                "(%ld KiB with every unit connected)\n",
                rate, seconds, busyCpu, replies, sent, rssKb(pid), connectedKb);
    return replies == sent ? 0 : 1;
}
