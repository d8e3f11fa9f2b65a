/*
 * Turns SIGTERM, SIGINT and SIGHUP into Qt signals through a self-pipe: the handler writes the
 * signal's number as one byte, and readPipe drains the bytes on the event loop when the notifier
 * fires. g_waiting is shared between them: the handler sets it when it queues an end, and readPipe
 * clears it. g_hangUpReloads decides whether SIGHUP is a reload.
 */
#include "system/endsignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace orvel::system {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_waiting = 0;
volatile sig_atomic_t g_hangUpReloads = 0;

bool asksReload(int signalNumber)
{
    return signalNumber == SIGHUP && g_hangUpReloads;
}

extern "C" void onEndSignal(int signalNumber)
{
    if (asksReload(signalNumber)) {
        // A full pipe drops it: a reload is already waiting to be read.
        const int saved = errno;
        const unsigned char number = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
        errno = saved;
        return;
    }
    if (g_waiting) {
        // The first is still unread: the loop does not turn. End as the signal would have.
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    g_waiting = 1;
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
    errno = saved;
}

} // namespace

EndSignals::EndSignals(HangUp hangUp, QObject *parent) : QObject(parent)
{
    // Non-blocking on both ends, so the handler's write never waits on a full pipe and the read
    // loop stops once the pipe is empty.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // one per program; without a pipe the signals keep their default
    g_hangUpReloads = hangUp == HangUp::Reloads;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &EndSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kEndSignals)
        ::sigaction(number, &action, nullptr);
}

EndSignals::~EndSignals()
{
    if (!m_notifier)
        return;
    // Defaults go back before the pipe closes, so no handler can write to a closed or reused
    // descriptor.
    for (const int number : kEndSignals)
        std::signal(number, SIG_DFL);
    m_notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_waiting = 0;
    g_hangUpReloads = 0;
}

void EndSignals::readPipe()
{
    unsigned char number = 0;
    bool reload = false;
    while (::read(g_pipe[0], &number, 1) == 1) {
        if (asksReload(number)) {
            reload = true;
            continue;
        }
        g_waiting = 0;
        // Only the first end is kept, but every one is emitted.
        if (m_received == 0)
            m_received = number;
        Q_EMIT endRequested(number);
    }
    // One reload for however many SIGHUPs one drain found, and none once an end has arrived, even
    // in the same drain.
    if (reload && m_received == 0)
        Q_EMIT reloadRequested();
}

} // namespace orvel::system
