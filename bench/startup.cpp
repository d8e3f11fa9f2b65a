/*
 * Compares the start-up of the panel with that of a bare Qt window and, on request, variants of
 * that window, each started as a separate process on a live X display. compareStartUp subscribes
 * to top-level map notifications on the root window, writes a config store that points the panel's
 * COM1 at a pseudo-terminal, and builds the list of contenders. launchOnce spawns one contender,
 * waits for a mapped window carrying its _NET_WM_PID, samples wall time, CPU time and resident
 * memory, then closes it. Each contender first gets one uncounted start, then rounds run them in
 * turn, and results are printed against the bare window.
 */
#include "startup.h"

#include "projectorend.h"
#include "ui/common/frameextents.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// The bench's own environment, copied into every spawned program's environment.
extern char **environ;

namespace orvel::bench {

namespace {

// One program under test and its samples; launchOnce appends to all three sample vectors together,
// one entry per successful start.
struct Contender
{
    std::string name;
    const char *program = nullptr;
    std::vector<std::string> arguments;
    std::vector<std::string> environment; // added to the bench's own
    std::vector<double> mapMs;
    std::vector<double>
        cpuMs; // processor time of all its threads until then: what a busy machine does not move
    std::vector<double> rssKb;
};

// xcb allocates its replies with malloc, so they are released with std::free.
template <typename T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    return orvel::ui::internAtom(connection, name);
}

// The process's own window: `window` or one inside it (a window manager's frame holds the client); 0 if none.
xcb_window_t clientOf(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t pidAtom, pid_t pid,
                      int depth = 0)
{
    // Asks for one 32-bit unit of the PID property; a window without it yields format 0 and length
    // 0, so the check below fails and the search goes down into the children.
    const XcbReply<xcb_get_property_reply_t> property(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr),
        &std::free);
    if (property && property->format == 32 && xcb_get_property_value_length(property.get()) == 4 &&
        *static_cast<const uint32_t *>(xcb_get_property_value(property.get())) == uint32_t(pid))
        return window;
    // Looks at most three levels below the window that was mapped.
    if (depth >= 3)
        return 0;
    // A null reply, as for a window already destroyed, ends this branch.
    const XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
    if (!tree)
        return 0;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        // Depth-first: the first child whose subtree holds the process's window wins.
        if (const xcb_window_t client = clientOf(connection, children[i], pidAtom, pid, depth + 1))
            return client;
    }
    return 0;
}

// Closes the window as its close box does, so that the program ends as it does for a user
// (the panel closes its port and removes the port's lock); a program that does not end is killed.
void closeWindow(xcb_connection_t *connection, xcb_window_t window, pid_t pid)
{
    if (window) {
        // The WM_PROTOCOLS / WM_DELETE_WINDOW client message that a window manager sends for the
        // close box; with an empty event mask, X delivers it to the client that created the
        // window.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom(connection, "WM_PROTOCOLS");
        message.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(connection);
    }
    int status = 0;
    // Polls for up to 300 × 10 ms = 3 s, reaping the child with WNOHANG; otherwise SIGKILL and a
    // blocking wait, so no zombie is left. With window 0 it goes straight to this wait.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        QThread::msleep(10);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

double cpuMs(pid_t pid)
{
    double total = 0;
    // Sums every thread under /proc/<pid>/task. The first field of schedstat is time on the CPU in
    // nanoseconds, so dividing by 1e6 gives milliseconds; threads that cannot be read are left
    // out.
    const QStringList threads =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        QFile schedstat(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(thread));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return total;
}

double residentKb(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmRSS:     12345 kB" gives 12345 after the first six characters are cut and
    // the rest is trimmed; the result is 0 if the process or the line is gone.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

// One start: the time to the first mapped window of the process, and its memory a second later.
bool launchOnce(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t pidAtom, Contender &contender,
                const std::vector<std::string> &environment)
{
    // Drops events left from the previous start so that an earlier map is not credited to this
    // process.
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
        std::free(event);

    // argv[0] is the program path; the strings stay owned by the contender and the local vector
    // until the spawn is done.
    std::vector<char *> argv{const_cast<char *>(contender.program)};
    for (const std::string &argument : contender.arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &entry : environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    for (const std::string &entry : contender.environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    // The clock starts before the spawn, so the map time includes exec and library loading.
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, contender.program, nullptr, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", contender.program);
        return false;
    }

    double mappedMs = -1;
    double cpu = 0;
    xcb_window_t client = 0;
    const int fd = xcb_get_file_descriptor(connection);
    // Waits up to 20 s, blocking at most 20 ms at a time on the X connection's descriptor.
    while (mappedMs < 0 && clock.elapsed() < 20000) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 20);
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            // Masking with 0x7f clears the bit that marks events sent by another client, so those
            // count as well.
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                const double at = clock.nsecsElapsed() / 1e6;
                // Only maps reported through the root's substructure mask count, that is top-level
                // windows or window-manager frames; override-redirect windows such as menus are
                // skipped. CPU time is sampled at the moment of the map.
                if (mappedMs < 0 && map->event == root && !map->override_redirect &&
                    (client = clientOf(connection, map->window, pidAtom, pid))) {
                    mappedMs = at;
                    cpu = cpuMs(pid);
                }
            }
            std::free(event);
        }
    }
    bool ok = mappedMs >= 0;
    if (ok) {
        // Memory is read one second after the map, once the first paint has settled.
        QThread::msleep(1000);
        contender.mapMs.push_back(mappedMs);
        contender.cpuMs.push_back(cpu);
        contender.rssKb.push_back(residentKb(pid));
    } else {
        std::fprintf(stderr, "%s: no window within 20 s\n", contender.name.c_str());
    }
    // Runs on failure too; client is then 0, so it only waits for the process to end and kills it
    // if it does not.
    closeWindow(connection, client, pid);
    return ok;
}

// For an even count this takes the upper middle: {1, 2, 3, 4} gives index 2, the value 3.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double smallest(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

} // namespace

int compareStartUp(int rounds, bool factors)
{
    // A null display name means the DISPLAY environment variable is used.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no X display: run it as\n"
                             "  tests/with-window-manager.sh build/bench/orvel-bench startup [rounds]\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // SubstructureNotify on the root reports MapNotify for its children, the windows that
    // launchOnce waits for.
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID");
    xcb_flush(connection);

    // The panel opens its port, a pseudo-terminal, from a store of its own.
    test::ProjectorEnd projector;
    QTemporaryDir store;
    QDir().mkpath(store.path() + QStringLiteral("/ORVEL"));
    QFile conf(store.path() + QStringLiteral("/ORVEL/ORVEL.conf"));
    if (!projector.isValid() || !conf.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot prepare the panel's port\n");
        return 1;
    }
    // Sets COM1 to the pseudo-terminal and makes port 1 the start-up port.
    conf.write(
        QStringLiteral("[Ports]\nCOM1=%1\n[StartUP]\nComPort=1\n").arg(projector.devicePath()).toUtf8());
    conf.close();

    // XDG_CONFIG_HOME and QT_QPA_PLATFORM are dropped and then set again, so every contender reads
    // this temporary store and maps a real xcb window.
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "XDG_CONFIG_HOME=", 16) != 0 &&
            std::strncmp(*entry, "QT_QPA_PLATFORM=", 16) != 0)
            environment.emplace_back(*entry);
    }
    environment.push_back("XDG_CONFIG_HOME=" + store.path().toStdString());
    environment.push_back("QT_QPA_PLATFORM=xcb");

    std::vector<Contender> contenders;
    const auto add = [&](std::string name, const char *program, std::vector<std::string> arguments) {
        Contender c;
        c.name = std::move(name);
        c.program = program;
        c.arguments = std::move(arguments);
        contenders.push_back(std::move(c));
    };
    add("bare window", ORVEL_BARE_WINDOW, {});
    add("orvel-panel", ORVEL_PANEL, {});
    if (factors) {
        add("bare + Gothic face", ORVEL_BARE_WINDOW, {"--gothic"});
        add("bare + 34 styled buttons", ORVEL_BARE_WINDOW, {"--styled", "34"});
        add("bare + 80 plain buttons", ORVEL_BARE_WINDOW, {"--plain", "80"});
        add("bare + icon", ORVEL_BARE_WINDOW, {"--icon"});
        add("bare + editable list", ORVEL_BARE_WINDOW, {"--combo"});
        // The panel's window is 10725 x 7485 twips, 715 x 499 pixels: its backing store and
        // its first paint grow with it.
        add("bare at the panel's size", ORVEL_BARE_WINDOW, {"--size", "715x499"});
        // The library the panel links beyond Qt Widgets, loaded and nothing more.
        add("bare + Qt Serial Port", ORVEL_BARE_WINDOW, {});
        // LD_PRELOAD loads the library into the bare window without its code calling it.
        contenders.back().environment.push_back("LD_PRELOAD=libQt6SerialPort.so.6");
    }
    // ORVEL_BENCH_PANEL_ENV="A=1 B=2;C=3": more starts of the panel, each with these variables added.
    const QStringList variants =
        qEnvironmentVariable("ORVEL_BENCH_PANEL_ENV").split(u';', Qt::SkipEmptyParts);
    // "A=1 B=2;C=3" gives two contenders: "panel A=1 B=2" with A and B added, and "panel C=3".
    for (const QString &variant : variants) {
        add("panel " + variant.toStdString(), ORVEL_PANEL, {});
        for (const QString &entry : variant.split(u' ', Qt::SkipEmptyParts))
            contenders.back().environment.push_back(entry.toStdString());
    }

    // A first start of each warms the caches (fonts, libraries); it is not counted.
    for (Contender &contender : contenders) {
        // Any start without a window aborts the whole comparison with status 1.
        if (!launchOnce(connection, root, pidAtom, contender, environment))
            return 1;
        // The warm-up samples are thrown away.
        contender.mapMs.clear();
        contender.cpuMs.clear();
        contender.rssKb.clear();
    }
    // Side by side: each round starts every contender once, in turn.
    for (int round = 0; round < rounds; ++round) {
        // Interleaving spreads slow drifts of the machine evenly over all contenders.
        for (Contender &contender : contenders) {
            if (!launchOnce(connection, root, pidAtom, contender, environment))
                return 1;
        }
    }

    // The first contender added, the bare window, is the divisor of every ratio.
    const Contender &bare = contenders[0];
    std::printf("start-up to the first mapped window (wall clock, and processor time of the process until "
                "then), and resident memory 1 s later; %d rounds, medians and minimum:\n",
                rounds);
    for (const Contender &contender : contenders) {
        std::printf(
            "%-30s map %6.1f ms (%.2fx) min %6.1f ms (%.2fx)  cpu %6.1f ms (%.2fx)  RSS %6.0f kB (%.2fx)\n",
            contender.name.c_str(), median(contender.mapMs), median(contender.mapMs) / median(bare.mapMs),
            smallest(contender.mapMs), smallest(contender.mapMs) / smallest(bare.mapMs),
            median(contender.cpuMs), median(contender.cpuMs) / median(bare.cpuMs), median(contender.rssKb),
            median(contender.rssKb) / median(bare.rssKb));
    }
    xcb_disconnect(connection);
    return 0;
}

} // namespace orvel::bench
