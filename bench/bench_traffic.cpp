// Timings of the traffic path: rendering, click to wire and wire to screen,
// on the real widgets (offscreen) and a pseudo-terminal playing the projector.
//
//   build/bench/orvel-bench [rounds]
//
// And the panel's start-up beside a bare Qt window, on an X server with a window manager:
//
//   tests/with-window-manager.sh build/bench/orvel-bench startup [rounds] [--factors]

#include "app/panel.h"
#include "monitor/sessionlog.h"
#include "monitor/tokens.h"
#include "monitor/trafficmonitor.h"
#include "monitor/trafficrecord.h"
#include "processinfo.h"
#include "projectorend.h"
#include "startup.h"
#include "store.h"
#include "ui/history/historymodel.h"
#include "ui/history/traffichistory.h"
#include "ui/main/form1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <time.h>
#include <vector>

using namespace orvel;

namespace {

struct Figures
{
    double median;
    double p99;
    double worst;
};

Figures figures(std::vector<double> samples)
{
    if (samples.empty())
        return {0, 0, 0};
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, size_t(q * samples.size()))];
    };
    return {at(0.5), at(0.99), samples.back()};
}

void report(const char *what, const Figures &f, const char *unit)
{
    std::printf("%-44s median %9.3f  p99 %9.3f  worst %9.3f %s\n", what, f.median, f.p99, f.worst, unit);
}

std::vector<double> timeRender(const QByteArray &text, int rounds)
{
    std::vector<double> samples;
    QElapsedTimer clock;
    for (int i = 0; i < rounds; ++i) {
        clock.start();
        const monitor::Rendering r = monitor::renderTokens(text);
        samples.push_back(clock.nsecsElapsed() / 1000.0);
        if (r.text.isEmpty())
            std::abort();
    }
    return samples;
}

qint64 processCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A line that talks without pause at 9600 baud (960 characters a second) in the small pieces
// a USB adapter delivers, no frame sent, the window in its full view: the panel's CPU as a share
// of one core over the time the characters take on the wire. Measured at points of the stream
// from the first character to the receive buffer's cap and beyond: the buffer is filled to the
// point in large pieces, then half a second of the stream is fed as fast as the panel takes it,
// one notification per piece, each shown.
void chattyLine(app::Panel &panel, test::ProjectorEnd &projector)
{
    constexpr double kCharactersPerSecond = 960.0;
    constexpr int kMeasured = 480;
    constexpr double kPoints[] = {0, 5, 20, 30, 34, 60}; // seconds into the stream; the cap is at 34.1
    const auto arrived = [&] { return panel.monitor().rxBuffer().size() + panel.monitor().droppedBytes(); };
    const auto feed = [&](const QByteArray &piece) {
        const qint64 seen = arrived();
        projector.write(piece);
        while (arrived() < seen + piece.size())
            QCoreApplication::processEvents();
    };
    panel.mainWindow().setOuterHeightTwips(7515); // the full view
    for (const int largest : {1, 8}) {
        QRandomGenerator pieces(7);
        const auto randomText = [&](qsizetype size) {
            QByteArray text(size, Qt::Uninitialized);
            for (char &c : text)
                c = char(pieces.bounded(0x21, 0x7B));
            return text;
        };
        std::printf("chatty line, pieces of 1 to %d characters, %% of one core at:", largest);
        for (const double point : kPoints) {
            panel.monitor().Timer2_Timer();
            QCoreApplication::processEvents();
            for (qint64 at = 0, until = qint64(point * kCharactersPerSecond); at < until; at += 1024)
                feed(randomText(std::min<qint64>(1024, until - at)));
            const qint64 cpuBefore = processCpuNs();
            for (int sent = 0; sent < kMeasured;) {
                const int size = std::min(int(pieces.bounded(1, largest + 1)), kMeasured - sent);
                feed(randomText(size));
                sent += size;
            }
            const double seconds = kMeasured / kCharactersPerSecond;
            std::printf("  %g s %.2f", point, (processCpuNs() - cpuBefore) / 1e9 / seconds * 100.0);
        }
        std::printf("\n");
    }
    panel.monitor().Timer2_Timer();
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && std::strcmp(argv[1], "startup") == 0) {
#if defined(ORVEL_HAVE_XCB)
        const int rounds = argc > 2 && argv[2][0] != '-' ? std::max(1, std::atoi(argv[2])) : 10;
        const bool factors = std::strcmp(argv[argc - 1], "--factors") == 0;
        return bench::compareStartUp(rounds, factors);
#else
        std::fprintf(stderr, "built without xcb: no start-up comparison\n");
        return 2;
#endif
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;

    QByteArray full(monitor::kRenderLimit, '\0');
    for (char &c : full)
        c = char(QRandomGenerator::global()->bounded(256));
    report("render 9-byte frame", figures(timeRender("POWR????\r", rounds * 10)), "us");
    report("render 32767-byte buffer", figures(timeRender(full, std::max(50, rounds / 10))), "us");

    test::TempStore store;
    test::ProjectorEnd projector;
    store.set(QStringLiteral("Ports/COM1"), projector.devicePath());
    store.set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    app::Panel panel;
    panel.start();
    if (!panel.serialLink().isOpen()) {
        std::fprintf(stderr, "the pseudo-terminal did not open\n");
        return 1;
    }
    ui::Form1 &form = panel.mainWindow();
    auto *button = form.findChild<QPushButton *>(QStringLiteral("Command44"));
    auto *rxd = form.findChild<QLabel *>(QStringLiteral("Label12"));
    const QString answered = QStringLiteral(" _ _ _ 1  [CR] ");

    std::vector<double> clickToWire;
    std::vector<double> wireToScreen;
    QElapsedTimer clock;
    for (int i = 0; i < rounds; ++i) {
        clock.start();
        QTest::mouseClick(button, Qt::LeftButton);
        const QByteArray frame = projector.read(9);
        clickToWire.push_back(clock.nsecsElapsed() / 1e6);
        if (frame != "POWR????\r") {
            std::fprintf(stderr, "round %d: the frame did not arrive whole\n", i);
            return 1;
        }

        projector.write("   1\r");
        clock.start();
        while (rxd->text() != answered)
            QCoreApplication::processEvents();
        wireToScreen.push_back(clock.nsecsElapsed() / 1e6);
    }
    report("click to ninth byte on the wire", figures(clickToWire), "ms");
    report("last reply byte written to RxD showing it", figures(wireToScreen), "ms");

    // The worst notification of an idle line that never stops talking: one
    // more byte after a full buffer, re-rendered and painted.
    std::vector<double> fullRepaint;
    for (int i = 0; i < std::max(20, rounds / 50); ++i) {
        panel.monitor().Timer2_Timer();
        // The pseudo-terminal holds a few kilobytes: feed it as the panel drains it.
        for (qsizetype at = 0; at < monitor::kRenderLimit - 1; at += 1024) {
            projector.write(full.mid(at, std::min<qsizetype>(1024, monitor::kRenderLimit - 1 - at)));
            QCoreApplication::processEvents();
        }
        while (panel.monitor().rxBuffer().size() < monitor::kRenderLimit - 1)
            QCoreApplication::processEvents();
        projector.write("A");
        clock.start();
        while (panel.monitor().rxBuffer().size() < monitor::kRenderLimit)
            QCoreApplication::processEvents();
        rxd->repaint();
        fullRepaint.push_back(clock.nsecsElapsed() / 1e6);
    }
    report("full buffer: last byte to RxD painted", figures(fullRepaint), "ms");

    chattyLine(panel, projector);

    // The volume repetition over a 5-second hold, with the program busy for 350 ms
    // half-way: the period must hold, without drift and without a burst of catch-up frames.
    panel.monitor().Timer2_Timer();
    projector.readFor(50);
    auto *up = form.findChild<QWidget *>(QStringLiteral("Command48"));
    std::vector<qint64> ticks;
    QElapsedTimer hold;
    // A tick is a repetition frame shown in TxD as it goes out.
    QObject::connect(&panel.monitor(), &monitor::TrafficMonitor::txdChanged, &application,
                     [&](const QString &txd) {
                         if (txd.startsWith(QLatin1String(" V O U D _ + 0 1")))
                             ticks.push_back(hold.nsecsElapsed());
                     });
    constexpr int kHoldMs = 5000;
    constexpr int kBusyAtMs = 2500;
    constexpr int kBusyMs = 350;
    QTimer::singleShot(kBusyAtMs, Qt::PreciseTimer, &application, [] {
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < kBusyMs) {
        }
    });
    QEventLoop loop;
    QTimer::singleShot(kHoldMs, &loop, &QEventLoop::quit);
    hold.start();
    QTest::mousePress(up, Qt::LeftButton);
    loop.exec();
    QTest::mouseRelease(up, Qt::LeftButton);
    const QByteArray wire = projector.readFor(100);

    std::vector<double> periods;
    for (size_t i = 1; i < ticks.size(); ++i) {
        // The period that spans the busy spell is the spell's, not the timer's.
        if (ticks[i - 1] / 1e6 < kBusyAtMs + kBusyMs && ticks[i] / 1e6 > kBusyAtMs)
            continue;
        periods.push_back((ticks[i] - ticks[i - 1]) / 1e6);
    }
    if (qEnvironmentVariableIsSet("ORVEL_BENCH_TICKS")) {
        for (const qint64 t : ticks)
            std::printf("%.1f ", t / 1e6);
        std::printf("\n");
    }
    const Figures period = figures(periods);
    std::sort(periods.begin(), periods.end());
    report("volume hold: Timer1 period", period, "ms");
    int afterBusy = 0;
    size_t beforeBusy = 0;
    for (const qint64 t : ticks) {
        const double ms = t / 1e6;
        afterBusy += ms >= kBusyAtMs + kBusyMs && ms < kBusyAtMs + kBusyMs + 100;
        beforeBusy += ms < kBusyAtMs;
    }
    // Drift: how far the last tick before the busy spell is off the first tick's 100 ms grid
    // (a tick lost to a stall elsewhere in the machine moves nothing on the grid).
    double drift = 0.0;
    if (beforeBusy > 1) {
        const double span = (ticks[beforeBusy - 1] - ticks[0]) / 1e6;
        drift = span - 100.0 * std::round(span / 100.0);
    }
    std::printf(
        "volume hold: %zu ticks in %d ms, period min %.3f ms; drift over %zu ticks %+.3f ms; "
        "ticks in the 100 ms after %d ms busy: %d; on the wire %lld x \"VOUD +10\", %lld x \"VOUD +01\"\n",
        ticks.size(), kHoldMs, periods.empty() ? 0 : periods.front(), beforeBusy, drift, kBusyMs, afterBusy,
        static_cast<long long>(wire.count("VOUD +10\r")), static_cast<long long>(wire.count("VOUD +01\r")));

    // A million entries through a record of its own, as a frame and its reply by turns, with the
    // session log on and the Traffic History open on them: memory stays within the budget, the
    // log folder within its cap, and the window keeps up.
    {
        constexpr int kEntries = 1'000'000;
        constexpr int kBatch = 1000; // the window gets its turn after every thousand entries
        monitor::TrafficRecord record;
        record.setPortName(QStringLiteral("COM1"));
        const QString logFolder = store.stateFolder() + QStringLiteral("/million");
        record.setLog(std::make_unique<monitor::SessionLog>(monitor::SessionLog::inFolder(logFolder)));
        ui::TrafficHistory window(record);
        window.show();
        QCoreApplication::processEvents();
        const long rssBefore = test::rssKb();
        std::vector<double> turns;
        QElapsedTimer all;
        all.start();
        for (int i = 0; i < kEntries; ++i) {
            if (i % 2 == 0)
                record.recordSent("POWR????\r", QStringLiteral("Command44 Power Status"), true, 0);
            else
                record.recordReceived("   1\r", QStringLiteral(" Power ON"), 12'300'000);
            if (i % kBatch == kBatch - 1) {
                clock.start();
                window.historyModel()->catchUp();
                QCoreApplication::processEvents();
                turns.push_back(clock.nsecsElapsed() / 1e6);
            }
        }
        const double seconds = all.nsecsElapsed() / 1e9;
        const long rssAfter = test::rssKb();
        qint64 logBytes = 0;
        for (const QFileInfo &file : QDir(logFolder).entryInfoList(QDir::Files))
            logBytes += file.size();
        std::printf("million entries: %.2f s (%.2f us each, log on), RSS %+ld kB (%ld -> %ld kB), %zu kept, "
                    "%llu dropped, log folder %.1f MiB of %lld MiB cap\n",
                    seconds, seconds * 1e6 / kEntries, rssAfter - rssBefore, rssBefore, rssAfter,
                    record.size(), static_cast<unsigned long long>(record.droppedCount()),
                    logBytes / 1048576.0,
                    static_cast<long long>(monitor::SessionLog::kFolderCapBytes / 1048576));
        report("window turn per 1000 new entries", figures(turns), "ms");
    }

    // The Traffic History opened on a full record (a frame, its reply and now and then a reply
    // without its CR), then its CSV export and the "only unanswered or incomplete" filter.
    {
        monitor::TrafficRecord record;
        record.setPortName(QStringLiteral("COM1"));
        while (record.size() < monitor::TrafficRecord::kEntryBudget) {
            record.recordSent("POWR????\r", QStringLiteral("Command44 Power Status"), true, 0);
            const bool incomplete = record.size() % 100 == 1;
            record.recordReceived(incomplete ? QByteArray("   ") : QByteArray("   1\r"),
                                  QStringLiteral(" Power ON"), 12'300'000);
            record.waitEnded(false);
        }
        QElapsedTimer step;
        step.start();
        ui::TrafficHistory window(record);
        window.show();
        QCoreApplication::processEvents();
        const double openMs = step.nsecsElapsed() / 1e6;
        step.restart();
        const QString csv = window.exportText(ui::TrafficHistory::ExportFormat::Csv);
        const double csvMs = step.nsecsElapsed() / 1e6;
        step.restart();
        auto *only = window.findChild<QAbstractButton *>(QStringLiteral("OnlyUnanswered"));
        QTest::mouseClick(only, Qt::LeftButton);
        QCoreApplication::processEvents();
        const double filterMs = step.nsecsElapsed() / 1e6;
        std::printf(
            "history of %zu entries: opened in %.0f ms, CSV export %.0f ms (%.1f MiB), only unanswered or "
            "incomplete %.0f ms (%d rows)\n",
            record.size(), openMs, csvMs, csv.toUtf8().size() / 1048576.0, filterMs,
            window.historyView()->model()->rowCount());
    }
    return 0;
}
