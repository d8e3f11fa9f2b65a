// A long run of the panel against the projector simulator with noise on the
// line, split replies, and a simulator that hangs up and comes back every few
// thousand frames: frames per second, memory at the start and the end, CPU
// while idle afterwards, and every status text the interpretation could not
// have written.
//
//   build/bench/orvel-soak [frames] [pause ms]     (defaults 100000 and 1)
//
// The pause between two presses gives the simulator its turn to answer.

#include "app/panel.h"
#include "monitor/trafficmonitor.h"
#include "processinfo.h"
#include "statuscheck.h"
#include "store.h"
#include "ui/cmdlist/form3.h"
#include "ui/main/form1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

using namespace orvel;

namespace {

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Lets the event loop run, sleeping when there is nothing to do, as the panel does when idle.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const long target = argc > 1 ? std::max(1000L, std::atol(argv[1])) : 100000;
    const int pauseMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1;

    test::TempStore store;
    QTemporaryDir folder;
    const QString device = folder.path() + QStringLiteral("/projector");
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(QStringLiteral(ORVEL_PROJECTOR_SIM),
                    {QStringLiteral("--noise"), QStringLiteral("--split"), QStringLiteral("--link"), device,
                     QStringLiteral("--hangup-after"), QStringLiteral("4000"),
                     QStringLiteral("--return-after"), QStringLiteral("300")});
    if (!simulator.waitForStarted() || !simulator.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    store.set(QStringLiteral("Ports/COM1"), device);
    store.set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));

    app::Panel panel;
    panel.start();
    if (!panel.serialLink().isOpen()) {
        std::fprintf(stderr, "the simulator's line did not open\n");
        return 1;
    }
    ui::Form1 &form = panel.mainWindow();
    monitor::TrafficMonitor &monitor = panel.monitor();

    long frames = 0, lost = 0, returned = 0, wrongStatus = 0, statuses = 0;
    QObject::connect(&monitor, &monitor::TrafficMonitor::txdChanged, &application,
                     [&](const QString &txd) { frames += !txd.isEmpty(); });
    QObject::connect(&monitor, &monitor::TrafficMonitor::statusChanged, &application,
                     [&](const QString &status) {
                         statuses += !status.isEmpty();
                         if (!test::isPossibleStatus(status, monitor.rxd())) {
                             ++wrongStatus;
                             std::printf("wrong status \"%s\" for RxD \"%s\"\n", qPrintable(status),
                                         qPrintable(monitor.rxd()));
                         }
                     });
    QObject::connect(&panel.serialLink(), &port::SerialLink::portLost, &application, [&] { ++lost; });
    QObject::connect(&panel.serialLink(), &port::SerialLink::portReturned, &application, [&] { ++returned; });

    // Every button that sends, and the two ways in that are not a click.
    QList<QAbstractButton *> buttons;
    for (QAbstractButton *button : form.findChildren<QAbstractButton *>()) {
        const QString name = button->objectName();
        if (name.startsWith(QLatin1String("Command")) && name != QLatin1String("Command16") &&
            name != QLatin1String("Command33") && name != QLatin1String("Command74") &&
            name != QLatin1String("Command7") && name != QLatin1String("Command48") &&
            name != QLatin1String("Command49"))
            buttons.append(button);
    }
    QTest::mouseClick(form.findChild<QWidget *>(QStringLiteral("Command74")), Qt::LeftButton);
    ui::Form3 *list = panel.commandList();
    auto *catalog = list->findChild<QComboBox *>(QStringLiteral("Combo1"));
    auto *listSend = list->findChild<QAbstractButton *>(QStringLiteral("Command1"));
    QWidget *volumeUp = form.findChild<QWidget *>(QStringLiteral("Command48"));
    QWidget *dotByDot = form.findChild<QWidget *>(QStringLiteral("Command7"));
    auto *random = QRandomGenerator::global();

    long startRss = 0;
    QElapsedTimer clock;
    clock.start();
    const double cpuAtStart = cpuMs();
    for (long round = 0; frames < target; ++round) {
        if (round == 2000)
            startRss = test::rssKb(); // once the caches of the first rounds are filled
        switch (round % 50) {
        case 0: // a volume hold of a few ticks
            QTest::mousePress(volumeUp, Qt::LeftButton);
            for (int tick = 0; tick < 5; ++tick)
                form.Timer1_Timer();
            QTest::mouseRelease(volumeUp, Qt::LeftButton);
            break;
        case 1:
            QTest::mousePress(dotByDot, Qt::LeftButton);
            QTest::mouseRelease(dotByDot, Qt::LeftButton);
            break;
        case 2: // the Command List: any catalog entry
            catalog->setCurrentIndex(int(random->bounded(catalog->count())));
            listSend->click();
            break;
        default:
            buttons.at(int(random->bounded(buttons.size())))->click();
        }
        if (pauseMs > 0)
            settle(pauseMs);
        else
            QCoreApplication::processEvents();
    }
    const double seconds = clock.elapsed() / 1000.0;
    const double busyCpu = cpuMs() - cpuAtStart;
    settle(1500); // the last replies, the last timers
    const long endRss = test::rssKb();

    const double idleStart = cpuMs();
    settle(3000);
    const double idleCpuPerSecond = (cpuMs() - idleStart) / 3.0;

    std::printf(
        "soak: %ld frames in %.1f s, %.0f frames/s (CPU %.1f s), the line lost %ld times and back %ld "
        "times\n",
        frames, seconds, frames / seconds, busyCpu / 1000, lost, returned);
    std::printf("soak: RSS %ld kB after 2000 rounds, %ld kB at the end (%+ld kB)\n", startRss, endRss,
                endRss - startRss);
    std::printf("soak: idle afterwards %.2f ms of CPU per second; %ld status texts written, %ld wrong; "
                "simulator %s\n",
                idleCpuPerSecond, statuses, wrongStatus,
                simulator.state() == QProcess::Running ? "still running" : "gone");
    simulator.terminate();
    simulator.waitForFinished(3000);
    return wrongStatus == 0 ? 0 : 1;
}
