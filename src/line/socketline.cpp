#include "line/socketline.h"

#include "line/lineaddress_p.h"

#include <QUrl>

#include <algorithm>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace orvel::line {

namespace {

struct SchemeKind
{
    const char *prefix;
    RemoteAddress::Kind kind;
};

constexpr SchemeKind kSchemes[] = {
    {"tcp://", RemoteAddress::Kind::RawTcp},
    {"rfc2217://", RemoteAddress::Kind::Rfc2217},
};

struct SocketErrorText
{
    QAbstractSocket::SocketError error;
    const char *why;
};

constexpr SocketErrorText kSocketErrors[] = {
    {QAbstractSocket::HostNotFoundError, "host not found"},
    {QAbstractSocket::ConnectionRefusedError, "connection refused (is the server listening on that port?)"},
    {QAbstractSocket::SocketTimeoutError, "timed out"},
    {QAbstractSocket::RemoteHostClosedError, "the server closed the connection"},
    {QAbstractSocket::SocketAccessError, "not allowed to connect"},
    {QAbstractSocket::SocketResourceError, "out of sockets"},
};

constexpr qsizetype kServerWordsLimit = 80;

QString describe(QAbstractSocket::SocketError error, const QString &fallback)
{
    for (const SocketErrorText &row : kSocketErrors) {
        if (row.error == error)
            return QString::fromLatin1(row.why);
    }
    // The system's own word (network unreachable, ...), as the socket gives it.
    return fallback.isEmpty() ? fallback : fallback.front().toLower() + fallback.mid(1);
}

// Small frames go out at once. A panel's line is quiet most of the time, so a server
// gone without a word (its cable pulled) would otherwise be noticed only hours later:
// probe after 10 s of silence, and give up on bytes the server has not taken within 20 s.
void tuneForQuietLines(int socket)
{
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // What the system holds for a server that does not read is seconds of the projector's
    // line, not megabytes: past that the frames wait where the panel sees them (not draining).
    const int sendBuffer = 8 * 1024;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    const int idle = 10;
    const int interval = 5;
    const int count = 3;
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
#ifdef TCP_USER_TIMEOUT
    const unsigned unacknowledgedMs = 20000;
    ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedMs, sizeof unacknowledgedMs);
#endif
    Q_UNUSED(socket);
}

} // namespace

bool isRemoteAddress(const QString &text)
{
    for (const SchemeKind &scheme : kSchemes) {
        if (text.startsWith(QLatin1String(scheme.prefix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::optional<RemoteAddress> remoteAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    for (const SchemeKind &scheme : kSchemes) {
        if (!trimmed.startsWith(QLatin1String(scheme.prefix), Qt::CaseInsensitive))
            continue;
        const QUrl url(trimmed, QUrl::StrictMode);
        const int port = url.port();
        if (!url.isValid() || url.host().isEmpty() || port < 1 || port > 65535 ||
            !(url.path().isEmpty() || url.path() == u"/") || url.hasQuery() || url.hasFragment() ||
            !url.userInfo().isEmpty())
            return std::nullopt;
        return RemoteAddress{scheme.kind, url.host(), quint16(port), trimmed};
    }
    return std::nullopt;
}

QString SocketLine::addressFault(const QString &address)
{
    return remoteAddress(address)
               ? QString()
               : QStringLiteral("\"%1\" is not a server address (tcp://HOST:PORT or rfc2217://HOST:PORT, "
                                "an IPv6 host in brackets)")
                     .arg(address.trimmed());
}

QString SocketLine::lossInWords(const QString &systemWords)
{
    return systemWords.contains(QLatin1String("closed the connection"))
               ? QStringLiteral("the server closed the connection")
               : QStringLiteral("the connection to the server broke");
}

SocketLine::SocketLine(QObject *parent) : Line(parent)
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &SocketLine::timedOut);
    // The socket takes in no more than this of a server that sends without pause.
    m_socket.setReadBufferSize(kReadLimit);
    connect(&m_socket, &QTcpSocket::connected, this, &SocketLine::connected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &SocketLine::received);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &SocketLine::failed);
    connect(&m_socket, &QTcpSocket::disconnected, this, &SocketLine::disconnected);
    connect(&m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_state != State::Open)
            return;
        if (std::exchange(m_heldBack, false))
            Q_EMIT readyWrite();
        if (m_state == State::Open && m_socket.bytesToWrite() == 0)
            Q_EMIT drained();
    });
}

SocketLine::~SocketLine()
{
    // No signal out of a line that is going away.
    m_socket.disconnect(this);
    m_socket.abort();
}

Line::Opening SocketLine::open(const QString &text)
{
    // The address a line opens again and again (a fleet's, every cycle) is read once.
    if (m_lastRead && text == m_lastReadText) {
        open(*m_lastRead);
        m_given = text;
        return Opening::Pending;
    }
    const std::optional<RemoteAddress> address = remoteAddress(text);
    if (!address) {
        close();
        m_given = text;
        setFailure(QStringLiteral("%1: not a server address (write it as tcp://HOST:PORT or "
                                  "rfc2217://HOST:PORT, an IPv6 host in brackets)")
                       .arg(text));
        return Opening::Failed;
    }
    m_lastRead = address;
    m_lastReadText = text;
    open(*address);
    m_given = text;
    return Opening::Pending;
}

bool SocketLine::reopens(const QString &address) const
{
    return isRemoteAddress(address);
}

void SocketLine::open(const RemoteAddress &address)
{
    close();
    m_address = address;
    m_given = address.text;
    m_session.reset();
    if (address.kind == RemoteAddress::Kind::Rfc2217)
        m_session = std::make_unique<telnet::Session>(true);
    m_state = State::Connecting;
    m_limit.start(kConnectLimit);
    // Started on the next turn of the loop: whatever the socket finds at once (a refused
    // loopback port) is then told to a caller that has returned from open().
    const quint64 attempt = m_attempt;
    QMetaObject::invokeMethod(
        this, [this, attempt] { startConnecting(attempt); }, Qt::QueuedConnection);
}

void SocketLine::startConnecting(quint64 attempt)
{
    if (attempt != m_attempt || m_state != State::Connecting)
        return;
    // The name is looked up off the event loop's thread (a name in other letters than
    // ASCII in its international form); the connect itself never waits.
    m_socket.connectToHost(m_address.host, m_address.port);
}

void SocketLine::close()
{
    ++m_attempt;
    m_limit.stop();
    m_state = State::Closed;
    m_heldBack = false;
    m_in.clear();
    m_socket.abort();
}

QString SocketLine::settingsText() const
{
    if (m_state != State::Open)
        return QString();
    return m_session ? m_session->wanted().text() : QStringLiteral("as set on the server");
}

qint64 SocketLine::write(const QByteArray &bytes)
{
    if (m_state != State::Open)
        return -1;
    const QByteArray wire = m_session ? telnet::encode(bytes) : bytes;
    // A server that stops reading is not given memory without end.
    if (m_socket.bytesToWrite() + wire.size() > kOutputQueueLimit) {
        m_heldBack = true;
        return 0;
    }
    qsizetype sent = 0;
    if (m_socket.bytesToWrite() == 0) {
        // Nothing waits before it: straight to the system, which takes a frame whole. The socket's
        // own buffer, a block of many kilobytes once made, is left for what the system does not
        // take now; a failure met here is met again there, and told from the event loop.
        const ssize_t n =
            ::send(descriptor(), wire.constData(), std::size_t(wire.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent = qsizetype(n);
    }
    if (sent == wire.size())
        return bytes.size();
    const qsizetype rest = wire.size() - sent;
    if (m_socket.write(wire.constData() + sent, rest) != rest)
        return -1;
    // Out now, as far as the network takes it; a failure the socket meets on the way is
    // told from the event loop, never from inside this call.
    m_writing = true;
    m_socket.flush();
    m_writing = false;
    return bytes.size();
}

bool SocketLine::writeAnswer(const QByteArray &answer)
{
    // The session's answers share the one limit with the panel's frames: a server that asks
    // without end and never reads gets no answer beyond it.
    if (answer.isEmpty() || m_socket.bytesToWrite() + answer.size() > kOutputQueueLimit)
        return false;
    return m_socket.write(answer) == answer.size();
}

QByteArray SocketLine::readAll()
{
    QByteArray taken = std::exchange(m_in, QByteArray());
    // Room again: what the socket held back comes in on the next turn of the loop.
    if (m_state != State::Closed && m_socket.bytesAvailable() > 0 && !m_resumeQueued) {
        m_resumeQueued = true;
        QMetaObject::invokeMethod(this, &SocketLine::resumeReading, Qt::QueuedConnection);
    }
    return taken;
}

void SocketLine::resumeReading()
{
    m_resumeQueued = false;
    received();
}

void SocketLine::connected()
{
    if (m_state != State::Connecting)
        return;
    tuneForQuietLines(descriptor());
    if (!m_session) {
        m_limit.stop();
        m_state = State::Open;
        Q_EMIT opened();
        return;
    }
    m_state = State::Negotiating;
    m_limit.start(kSettingsLimit);
    m_socket.write(m_session->greeting());
}

void SocketLine::takeIn(qint64 room)
{
    while (room > 0 && m_state != State::Closed) {
        // As much as the socket holds, at most the room: a socket that holds one block gives
        // that block itself, without a copy, and keeps no block of its own until more comes.
        const qint64 available = m_socket.bytesAvailable();
        if (available <= 0)
            return;
        const QByteArray bytes = m_socket.read(std::min({room, kReadLimit, available}));
        if (bytes.isEmpty())
            return;
        room -= bytes.size();
        if (!m_session) {
            m_in += bytes;
            continue;
        }
        QByteArray reply;
        m_session->receive(bytes, m_in, reply);
        writeAnswer(reply);
        if (m_state == State::Negotiating && m_session->settings() != telnet::Session::Settings::Pending &&
            m_session->settings() != telnet::Session::Settings::NotAsked)
            return;
    }
}

void SocketLine::received()
{
    if (m_state == State::Closed)
        return;
    // At most what the reader has room for on this turn; the rest waits in the socket,
    // and beyond the socket's own bound, in the network.
    takeIn(kPendingLimit - m_in.size());
    if (m_session && m_state == State::Negotiating) {
        switch (m_session->settings()) {
        case telnet::Session::Settings::Confirmed:
            m_limit.stop();
            m_state = State::Open;
            Q_EMIT opened();
            break;
        case telnet::Session::Settings::Refused:
            fail(m_session->refusal());
            return;
        default:
            // Still waiting: what came with the negotiation is given out once open. A server
            // that sends without end meanwhile is cut off by the time limit, within bounds.
            if (m_in.size() >= kPendingLimit)
                m_in.clear();
            return;
        }
    }
    if (m_state == State::Open && !m_in.isEmpty())
        Q_EMIT readyRead();
}

void SocketLine::failed(QAbstractSocket::SocketError error)
{
    if (m_writing) {
        const quint64 attempt = m_attempt;
        QMetaObject::invokeMethod(
            this,
            [this, attempt, error] {
                if (attempt == m_attempt)
                    failed(error);
            },
            Qt::QueuedConnection);
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError)
        return; // disconnected() follows, after what came before the end
    const QString why = describe(error, m_socket.errorString());
    if (isOpening())
        fail(why);
    else if (m_state == State::Open)
        becomeLost(why);
}

void SocketLine::disconnected()
{
    if (m_writing) {
        const quint64 attempt = m_attempt;
        QMetaObject::invokeMethod(
            this,
            [this, attempt] {
                if (attempt == m_attempt)
                    disconnected();
            },
            Qt::QueuedConnection);
        return;
    }
    if (m_state == State::Closed)
        return;
    // What the server said before it hung up is given out before the end.
    if (m_state == State::Open) {
        takeIn(kReadLimit);
        if (!m_in.isEmpty()) {
            const quint64 attempt = m_attempt;
            Q_EMIT readyRead();
            if (attempt != m_attempt || m_state != State::Open)
                return; // the reader closed the line meanwhile
        }
        becomeLost(describe(QAbstractSocket::RemoteHostClosedError, QString()));
        return;
    }
    // A server that turns a client away often says why first ("Port's device already in use").
    QString why = describe(QAbstractSocket::RemoteHostClosedError, QString());
    takeIn(kReadLimit);
    const QString said = QString::fromLatin1(m_in.left(kServerWordsLimit)).simplified();
    if (!said.isEmpty() && std::all_of(said.begin(), said.end(), [](QChar c) { return c.isPrint(); }))
        why += QStringLiteral(" (\"%1\")").arg(said);
    if (isOpening())
        fail(why);
}

void SocketLine::timedOut()
{
    if (m_state == State::Connecting)
        fail(QStringLiteral("no connection within %1 s (timed out)")
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(kConnectLimit).count()));
    else if (m_state == State::Negotiating)
        fail(QStringLiteral("the server did not confirm the line settings within %1 s (timed out)")
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(kSettingsLimit).count()));
}

void SocketLine::fail(const QString &why)
{
    close();
    setFailure(QStringLiteral("%1: %2").arg(m_address.text, why));
    Q_EMIT openFailed(failure());
}

void SocketLine::becomeLost(const QString &reason)
{
    // The socket is in the middle of its own notification here: close() only aborts it.
    close();
    Q_EMIT lost(reason);
}

} // namespace orvel::line
