#include "line/drainclock.h"

#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace orvel::line {

namespace {

// More waits than this queued means the line is stuck; later ones are refused rather than stored.
constexpr std::size_t kQueueLimit = 256;

} // namespace

struct DrainClock::Shared
{
    struct Request
    {
        int descriptor;
        quint64 ticket;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Request> queue;
    DrainClock *owner = nullptr; // null once the clock is gone
    bool stopping = false;
};

DrainClock::DrainClock(QObject *parent) : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
    // The thread holds the shared part, not the clock: a wait stuck on a stalled device
    // must not hold up the end of the program, so the thread is let go rather than joined.
    std::thread([shared = m_shared] {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
            if (shared->stopping)
                break;
            const Shared::Request request = shared->queue.front();
            shared->queue.pop_front();
            lock.unlock();
            const int result = ::tcdrain(request.descriptor);
            const qint64 at = DrainClock::now();
            ::close(request.descriptor);
            lock.lock();
            if (result == 0 && shared->owner) {
                DrainClock *owner = shared->owner;
                const quint64 ticket = request.ticket;
                // Posted while the owner is known to live; a posted call dies with its receiver.
                QMetaObject::invokeMethod(
                    owner, [owner, ticket, at] { Q_EMIT owner->drained(ticket, at); }, Qt::QueuedConnection);
            }
        }
        for (const Shared::Request &request : shared->queue)
            ::close(request.descriptor);
        shared->queue.clear();
    }).detach();
}

DrainClock::~DrainClock()
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->owner = nullptr;
    m_shared->stopping = true;
    m_shared->wake.notify_one();
}

bool DrainClock::request(int descriptor, quint64 ticket)
{
    if (descriptor < 0)
        return false;
    const std::lock_guard lock(m_shared->mutex);
    if (m_shared->queue.size() >= kQueueLimit)
        return false;
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    m_shared->queue.push_back({copy, ticket});
    m_shared->wake.notify_one();
    return true;
}

bool DrainClock::drainsAtOnce(int descriptor)
{
    // Pseudo-terminal slaves: majors 136 to 143 on Linux.
    constexpr unsigned kFirstPtyMajor = 136;
    constexpr unsigned kLastPtyMajor = 143;
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    const unsigned deviceMajor = major(status.st_rdev);
    return deviceMajor >= kFirstPtyMajor && deviceMajor <= kLastPtyMajor;
}

qint64 DrainClock::now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace orvel::line
