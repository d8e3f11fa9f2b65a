/*
 * Drives one non-blocking TCP connection from the Qt event loop. connectToHost starts a detached
 * getaddrinfo thread, and its result is posted back to lookedUp. tryNextAddress then walks the
 * addresses until a connect succeeds at once, or until writable sees the pending connect end. Once
 * connected, readable drains the socket into m_in and announces readyRead, while write and
 * writable push m_out through sendQueued. Every teardown passes through closeSocket, which bumps
 * m_generation so that queued calls and handlers can tell the stream was closed under them; of the
 * teardowns, only failWith emits an error.
 */
#include "line/tcpstream.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvel::line {

// One resolved address, copied out of getaddrinfo's list so that it outlives freeaddrinfo; length
// is the used part of storage, and family is what socket() is opened with.
struct TcpStream::Address
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// What the lookup thread and the stream share. The thread holds it, not the stream:
// a lookup stuck on a slow name server must not hold up a new attempt or the end of
// the program, so the thread is let go rather than joined, and the stream only
// forgets it.
struct TcpStream::Lookup
{
    std::mutex mutex;
    TcpStream *owner = nullptr; // cleared by the stream under the mutex when it no longer waits
};

namespace {

struct ErrnoError
{
    int number;
    TcpStream::Error error;
};

// Maps errno values to the stream's Error kinds; errorFor scans it in order and falls back to
// Other, so an unlisted number such as EINVAL reports as Other, still with strerror's text.
constexpr ErrnoError kErrnoErrors[] = {
    {ECONNREFUSED, TcpStream::Error::ConnectionRefused},
    {ETIMEDOUT, TcpStream::Error::TimedOut},
    {ECONNRESET, TcpStream::Error::RemoteClosed},
    {EPIPE, TcpStream::Error::RemoteClosed},
    {ECONNABORTED, TcpStream::Error::RemoteClosed},
    {ENETUNREACH, TcpStream::Error::NetworkUnreachable},
    {EHOSTUNREACH, TcpStream::Error::NetworkUnreachable},
    {ENETDOWN, TcpStream::Error::NetworkUnreachable},
    {EADDRNOTAVAIL, TcpStream::Error::NetworkUnreachable},
    {EAFNOSUPPORT, TcpStream::Error::NetworkUnreachable},
    {EACCES, TcpStream::Error::AccessDenied},
    {EPERM, TcpStream::Error::AccessDenied},
    {EMFILE, TcpStream::Error::OutOfSockets},
    {ENFILE, TcpStream::Error::OutOfSockets},
    {ENOBUFS, TcpStream::Error::OutOfSockets},
    {ENOMEM, TcpStream::Error::OutOfSockets},
};

TcpStream::Error errorFor(int number)
{
    for (const ErrnoError &row : kErrnoErrors) {
        if (row.number == number)
            return row.error;
    }
    return TcpStream::Error::Other;
}

// strerror's text in the local 8-bit encoding, used as the text of errorOccurred.
QString systemText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// m_in is grown by this much before each read in readable and trimmed back to what actually
// arrived.
constexpr qsizetype kReadChunk = 16 * 1024;

} // namespace

// Both notifiers start disabled and without a socket; tryNextAddress, connectFinished and
// sendQueued give them a descriptor only once one exists.
TcpStream::TcpStream(QObject *parent) : QObject(parent)
{
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    connect(&m_readNotifier, &QSocketNotifier::activated, this, &TcpStream::readable);
    connect(&m_writeNotifier, &QSocketNotifier::activated, this, &TcpStream::writable);
}

// abort clears the lookup's owner under its mutex, so a lookup thread finishing after destruction
// posts nothing to the dead object.
TcpStream::~TcpStream()
{
    abort();
}

void TcpStream::connectToHost(const QString &host, quint16 port)
{
    // A second connectToHost first drops the earlier lookup and socket, so only one attempt is
    // ever live.
    abort();
    m_state = State::LookingUp;
    // A fresh Lookup per attempt: the posted call compares it with m_lookup, so a result from an
    // older attempt is ignored even though its owner is still this stream.
    auto lookup = std::make_shared<Lookup>();
    lookup->owner = this;
    m_lookup = lookup;
    // Host and port are turned into std::string so that the thread owns its inputs and never
    // touches the QString after connectToHost returns.
    std::thread([lookup, host = host.toStdString(), service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo *found = nullptr;
        const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        // The system's error belongs to this thread: it is taken along, not read later.
        const int systemError = status == EAI_SYSTEM ? errno : 0;
        std::vector<Address> addresses;
        for (const addrinfo *entry = found; status == 0 && entry; entry = entry->ai_next) {
            // An address longer than sockaddr_storage is skipped rather than cut.
            if (entry->ai_addrlen > sizeof(sockaddr_storage))
                continue;
            Address address;
            std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
            address.length = entry->ai_addrlen;
            address.family = entry->ai_family;
            addresses.push_back(address);
        }
        if (found)
            ::freeaddrinfo(found);
        // Posting with the mutex held keeps abort, and so the destructor, from clearing owner
        // between the check and invokeMethod.
        const std::lock_guard lock(lookup->mutex);
        if (TcpStream *owner = lookup->owner) {
            // Posted while the stream is known to live; a posted call dies with its receiver.
            QMetaObject::invokeMethod(
                owner,
                [owner, lookup, status, systemError, addresses = std::move(addresses)]() mutable {
                    if (owner->m_lookup == lookup)
                        owner->lookedUp(status, systemError, std::move(addresses));
                },
                Qt::QueuedConnection);
        }
    }).detach();
}

void TcpStream::abort()
{
    // Once owner is cleared under the mutex, the thread either has already posted (and that call
    // then finds m_lookup changed) or will post nothing.
    if (m_lookup) {
        const std::lock_guard lock(m_lookup->mutex);
        m_lookup->owner = nullptr;
    }
    m_lookup.reset();
    closeSocket();
    m_state = State::Closed;
    m_addresses.clear();
    m_nextAddress = 0;
    m_lastConnectError = 0;
    // Buffered bytes in both directions go too; readAll after abort returns empty.
    m_in.clear();
    m_out.clear();
}

bool TcpStream::write(const QByteArray &bytes)
{
    // False only when not connected; a send error still returns true, because the bytes were
    // queued and the failure comes later through errorOccurred.
    if (m_state != State::Connected)
        return false;
    m_out += bytes;
    // A failure is told from the event loop, never from inside the writer's own call.
    if (const int error = sendQueued()) {
        // The captured generation lets the queued failure be dropped if the stream was closed or
        // reconnected before the event loop runs it.
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(
            this,
            [this, generation, error] {
                if (m_generation == generation)
                    failWith(error);
            },
            Qt::QueuedConnection);
    }
    return true;
}

void TcpStream::lookedUp(int status, int systemError, std::vector<Address> addresses)
{
    m_lookup.reset();
    if (m_state != State::LookingUp)
        return;
    if (status != 0 || addresses.empty()) {
        // EAI_SYSTEM carries a real errno and goes through the errno table. EAI_MEMORY reports as
        // OutOfSockets. Every other status, and a success that left no usable address, reports
        // HostNotFound.
        if (status == EAI_SYSTEM && systemError != 0)
            failWith(systemError);
        else if (status == EAI_MEMORY)
            failWith(Error::OutOfSockets, QString::fromLocal8Bit(::gai_strerror(status)));
        else
            failWith(Error::HostNotFound, QString::fromLocal8Bit(::gai_strerror(status)));
        return;
    }
    m_addresses = std::move(addresses);
    m_nextAddress = 0;
    m_state = State::Connecting;
    tryNextAddress();
}

void TcpStream::tryNextAddress()
{
    // Each address in the order the lookup gave them, until one takes the connection.
    while (m_nextAddress < m_addresses.size()) {
        // Post-increment, so that a later call after an asynchronous connect fails resumes with
        // the next address, never the same one again.
        const Address &address = m_addresses[m_nextAddress++];
        // Closing the previous attempt's socket also bumps the generation.
        closeSocket();
        m_socket = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (m_socket < 0) {
            m_lastConnectError = errno;
            continue;
        }
        int result;
        // connect is retried on EINTR. A result of 0 means it connected at once; EINPROGRESS means
        // the outcome arrives later as writability.
        do {
            result =
                ::connect(m_socket, reinterpret_cast<const sockaddr *>(&address.storage), address.length);
        } while (result < 0 && errno == EINTR);
        if (result == 0) {
            connectFinished();
            return;
        }
        // Write readiness marks the end of a non-blocking connect, success or failure alike;
        // writable reads which from SO_ERROR.
        if (errno == EINPROGRESS) {
            m_writeNotifier.setSocket(m_socket);
            m_writeNotifier.setEnabled(true);
            return;
        }
        m_lastConnectError = errno;
    }
    // With every address tried, the last error any of them recorded is reported; ECONNREFUSED only
    // if none was recorded.
    failWith(m_lastConnectError ? m_lastConnectError : ECONNREFUSED);
}

void TcpStream::connectFinished()
{
    // The write notifier stays off until sendQueued has something waiting, and the read notifier
    // now watches the connected socket.
    m_state = State::Connected;
    m_writeNotifier.setEnabled(false);
    m_readNotifier.setSocket(m_socket);
    m_readNotifier.setEnabled(true);
    m_addresses.clear();
    Q_EMIT connected();
}

void TcpStream::readable()
{
    if (m_state != State::Connected)
        return;
    bool ended = false;
    int error = 0;
    // Reads until the socket would block, so one activation drains everything available; e.g. 100
    // bytes held plus a 40-byte read leaves m_in at 140.
    for (;;) {
        const qsizetype had = m_in.size();
        m_in.resize(had + kReadChunk);
        const ssize_t got = ::read(m_socket, m_in.data() + had, size_t(kReadChunk));
        m_in.resize(had + std::max<ssize_t>(got, 0));
        if (got > 0)
            continue;
        // A read of 0 is the peer's orderly end, and EAGAIN/EWOULDBLOCK mean merely drained; any
        // other errno is kept as the failure.
        if (got == 0)
            ended = true;
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            error = errno;
        break;
    }
    // What came before the end is given out first; a reader may close the stream meanwhile.
    if (!m_in.isEmpty()) {
        const quint64 generation = m_generation;
        Q_EMIT readyRead();
        // A readyRead handler that aborts, fails or reconnects the stream changes m_generation, so
        // nothing more is done here on the new state.
        if (m_generation != generation)
            return;
    }
    if (error) {
        failWith(error);
    } else if (ended) {
        // An orderly end keeps m_in, so bytes not yet taken stay readable through readAll, but
        // unsent output is dropped.
        closeSocket();
        m_state = State::Closed;
        m_out.clear();
        Q_EMIT disconnected();
    }
}

void TcpStream::writable()
{
    // While connecting, writability ends the pending connect: an SO_ERROR of 0 is success, any
    // other value moves on to the next address, and a failing getsockopt counts with its errno.
    if (m_state == State::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
            error = errno;
        if (error == 0) {
            connectFinished();
        } else {
            m_lastConnectError = error;
            tryNextAddress();
        }
        return;
    }
    if (m_state == State::Connected) {
        // Here the failure is raised directly, since this already runs from the event loop rather
        // than inside write.
        if (const int error = sendQueued())
            failWith(error);
    }
}

int TcpStream::sendQueued()
{
    while (!m_out.isEmpty()) {
        // Sends until the queue is empty or the socket would block, removing only what went; e.g.
        // 10000 queued and 4096 sent leaves 5904. MSG_NOSIGNAL makes a closed peer an EPIPE rather
        // than a signal.
        const ssize_t sent = ::send(m_socket, m_out.constData(), size_t(m_out.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            m_out.remove(0, sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_writeNotifier.setEnabled(false);
            return errno;
        }
        break;
    }
    // The rest waits until the socket takes more.
    if (m_writeNotifier.socket() != m_socket)
        m_writeNotifier.setSocket(m_socket);
    m_writeNotifier.setEnabled(!m_out.isEmpty());
    return 0;
}

void TcpStream::closeSocket()
{
    // Bumped on every close, even with no socket open, which invalidates checks tied to the
    // previous generation.
    ++m_generation;
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

void TcpStream::failWith(int error)
{
    failWith(errorFor(error), systemText(error));
}

void TcpStream::failWith(Error error, const QString &text)
{
    // State is cleared before the signal, so a handler that calls connectToHost starts from a
    // closed stream; m_in is kept.
    closeSocket();
    m_state = State::Closed;
    m_addresses.clear();
    m_out.clear();
    Q_EMIT errorOccurred(error, text);
}

} // namespace orvel::line
