#include "line/socketline.h"

#include <QUrl>

#include <algorithm>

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
    TcpStream::Error error;
    const char *why;
};

constexpr SocketErrorText kSocketErrors[] = {
    {TcpStream::Error::HostNotFound, "host not found"},
    {TcpStream::Error::ConnectionRefused, "connection refused (is the server listening on that port?)"},
    {TcpStream::Error::TimedOut, "timed out"},
    {TcpStream::Error::RemoteClosed, "the server closed the connection"},
    {TcpStream::Error::NetworkUnreachable, "network unreachable"},
    {TcpStream::Error::AccessDenied, "not allowed to connect"},
    {TcpStream::Error::OutOfSockets, "out of sockets"},
};

constexpr qsizetype kServerWordsLimit = 80;

QString describe(TcpStream::Error error, const QString &fallback)
{
    for (const SocketErrorText &row : kSocketErrors) {
        if (row.error == error)
            return QString::fromLatin1(row.why);
    }
    return fallback;
}

// Small frames go out at once. A panel's line is quiet most of the time, so a server
// gone without a word (its cable pulled) would otherwise be noticed only hours later:
// probe after 10 s of silence, and give up on bytes the server has not taken within 20 s.
void tuneForQuietLines(int socket)
{
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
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

SocketLine::SocketLine(QObject *parent) : QObject(parent)
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &SocketLine::timedOut);
    connect(&m_socket, &TcpStream::connected, this, &SocketLine::connected);
    connect(&m_socket, &TcpStream::readyRead, this, &SocketLine::received);
    connect(&m_socket, &TcpStream::errorOccurred, this, &SocketLine::failed);
    connect(&m_socket, &TcpStream::disconnected, this, &SocketLine::disconnected);
}

SocketLine::~SocketLine()
{
    // No signal out of a line that is going away.
    m_socket.disconnect(this);
    m_socket.abort();
}

void SocketLine::open(const RemoteAddress &address)
{
    close();
    m_address = address;
    m_session.reset();
    if (address.kind == RemoteAddress::Kind::Rfc2217)
        m_session = std::make_unique<telnet::Session>(true);
    m_state = State::Connecting;
    m_limit.start(kConnectLimit);
    // The name is looked up off the event loop's thread; the connect itself never waits.
    m_socket.connectToHost(address.host, address.port);
}

void SocketLine::close()
{
    m_limit.stop();
    m_state = State::Closed;
    m_in.clear();
    m_socket.abort();
}

bool SocketLine::write(const QByteArray &bytes)
{
    if (m_state != State::Open)
        return false;
    const QByteArray wire = m_session ? telnet::encode(bytes) : bytes;
    // A server that stops reading is not given memory without end.
    if (m_socket.bytesToWrite() + wire.size() > kWriteQueueLimit)
        return false;
    // Out now, as far as the socket takes it, rather than on the next turn of the event loop.
    return m_socket.write(wire);
}

QByteArray SocketLine::readAll()
{
    return std::exchange(m_in, QByteArray());
}

void SocketLine::connected()
{
    if (m_state != State::Connecting)
        return;
    tuneForQuietLines(m_socket.descriptor());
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

void SocketLine::received()
{
    const QByteArray bytes = m_socket.readAll();
    if (m_state == State::Closed || bytes.isEmpty())
        return;
    if (!m_session) {
        m_in += bytes;
    } else {
        QByteArray reply;
        m_session->receive(bytes, m_in, reply);
        if (!reply.isEmpty())
            m_socket.write(reply);
        if (m_state == State::Negotiating) {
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
                return; // still waiting: what came with the negotiation is given out once open
            }
        }
    }
    if (m_state == State::Open && !m_in.isEmpty())
        Q_EMIT readyRead();
}

void SocketLine::failed(TcpStream::Error error, const QString &text)
{
    if (error == TcpStream::Error::RemoteClosed) {
        disconnected();
        return;
    }
    const QString why = describe(error, text);
    if (isOpening())
        fail(why);
    else if (m_state == State::Open)
        becomeLost(why);
}

void SocketLine::disconnected()
{
    QString why = describe(TcpStream::Error::RemoteClosed, QString());
    if (m_state == State::Open) {
        becomeLost(why);
    } else if (isOpening()) {
        // A server that turns a client away often says why first ("Port's device already in use").
        const QString said = QString::fromLatin1(m_in.left(kServerWordsLimit)).simplified();
        if (!said.isEmpty() && std::all_of(said.begin(), said.end(), [](QChar c) { return c.isPrint(); }))
            why += QStringLiteral(" (\"%1\")").arg(said);
        fail(why);
    }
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
    Q_EMIT openFailed(QStringLiteral("%1: %2").arg(m_address.text, why));
}

void SocketLine::becomeLost(const QString &reason)
{
    // The socket is in the middle of its own notification here: only abort it.
    m_limit.stop();
    m_state = State::Closed;
    m_socket.abort();
    Q_EMIT lost(reason);
}

} // namespace orvel::line
