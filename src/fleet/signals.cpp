/*
 * Turns SIGHUP, SIGTERM and SIGINT into Qt signals on the event loop. The handler writes the
 * signal's number as one byte to a non-blocking pipe, and a socket notifier on the read end calls
 * readPipe, which emits endRequested or reloadRequested. The pipe is process-wide, so only the
 * first FleetSignals to open it installs the handlers.
 */
#include "fleet/signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace orvel::fleet {

namespace {

constexpr int kHandled[] = {SIGHUP, SIGTERM, SIGINT};

int g_pipe[2] = {-1, -1};

extern "C" void onFleetSignal(int signalNumber)
{
    // write() may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pipe drops the signal: enough of the same are already waiting.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
    errno = saved;
}

} // namespace

FleetSignals::FleetSignals(QObject *parent) : QObject(parent)
{
    // A second instance while the pipe is open, or a failed pipe2, leaves m_notifier null: that
    // instance never emits and its destructor does nothing.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &FleetSignals::readPipe);
    struct sigaction action = {};
    action.sa_handler = onFleetSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kHandled)
        ::sigaction(number, &action, nullptr);
}

FleetSignals::~FleetSignals()
{
    if (!m_notifier)
        return;
    // Handlers go back to default before the pipe closes, so a late signal cannot write to a
    // closed or reused descriptor.
    for (const int number : kHandled)
        std::signal(number, SIG_DFL);
    m_notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void FleetSignals::readPipe()
{
    unsigned char numbers[64];
    const ssize_t got = ::read(g_pipe[0], numbers, sizeof numbers);
    bool reload = false;
    int end = 0;
    // An end outranks any reload in the same read: bytes for HUP, TERM, INT emit only
    // endRequested(SIGTERM). A failed read gives got -1 and no emission.
    for (ssize_t i = 0; i < got; ++i) {
        if (numbers[i] == SIGHUP)
            reload = true;
        else if (end == 0)
            end = numbers[i];
    }
    if (end != 0) {
        Q_EMIT endRequested(end);
        return;
    }
    if (reload)
        Q_EMIT reloadRequested();
}

} // namespace orvel::fleet
