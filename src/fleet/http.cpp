/*
 * A small HTTP/1.x server answers one GET or HEAD per connection. accept takes sockets up to the
 * connection cap and wraps each in a Connection with an idle timer, a head deadline and a
 * RequestReader, then reads whatever has already arrived; later bytes come through readFrom. take
 * feeds the reader and, depending on its state, either writes a 431 or 400 and disconnects, or
 * passes the request to answer, which calls the handler and writes the response. Every way out of
 * a connection ends in finish, which acts once and frees it.
 */
#include "fleet/http.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <sys/socket.h>

namespace orvel::fleet {

namespace {

// What a socket may buffer before the server has read it: a request head and some.
constexpr qint64 kSocketReadBuffer = 2 * kLongestRequestHead;

// A method is accepted only as one or more ASCII letters, digits, hyphens or underscores; an empty
// method is refused.
bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    }
    return true;
}

} // namespace

RequestReader::State RequestReader::feed(QByteArrayView bytes)
{
    // Once the head is complete or refused, further bytes are ignored and the same state is
    // returned.
    if (m_state != State::Incomplete || bytes.isEmpty())
        return m_state;
    // Only what can still belong to a head of the largest size is kept.
    const qsizetype room = kLongestRequestHead - m_head.size();
    // The search restarts three bytes back so that a terminator split across feeds is found: a
    // feed ending "\r\n\r" followed by one starting "\n" still matches.
    const qsizetype searchFrom = std::max<qsizetype>(0, m_head.size() - 3);
    // m_head never grows past kLongestRequestHead, so room is never negative; with 8190 bytes
    // kept, only 2 more are appended.
    m_head.append(bytes.first(std::min(room, bytes.size())));
    qsizetype end = m_head.indexOf("\r\n\r\n", searchFrom);
    qsizetype endLength = 4;
    // A bare blank line, "\n\n", also ends the head when it comes before any CRLF one.
    if (const qsizetype bare = m_head.indexOf("\n\n", searchFrom); bare >= 0 && (end < 0 || bare < end)) {
        end = bare;
        endLength = 2;
    }
    if (end < 0) {
        // Reaching the cap without a terminator refuses the request; short of the cap, more bytes
        // are awaited.
        if (m_head.size() >= kLongestRequestHead)
            m_state = State::TooLarge;
        return m_state;
    }
    Q_UNUSED(endLength)
    parseHead(QByteArrayView(m_head).first(end));
    // The buffer is released once parsed; only m_request and m_state are needed afterwards.
    m_head.clear();
    m_head.squeeze();
    return m_state;
}

void RequestReader::parseHead(QByteArrayView head)
{
    // Only the request line is read; any header lines are ignored.
    qsizetype lineEnd = head.indexOf('\n');
    QByteArrayView line = lineEnd < 0 ? head : head.first(lineEnd);
    if (line.endsWith('\r'))
        line.chop(1);
    // METHOD SP TARGET SP HTTP/1.x
    const qsizetype firstSpace = line.indexOf(' ');
    const qsizetype lastSpace = line.lastIndexOf(' ');
    // Two spaces with something between them are required. For "GET /metrics HTTP/1.1", firstSpace
    // is 3 and lastSpace is 12, giving method "GET", target "/metrics" and version "HTTP/1.1".
    if (firstSpace <= 0 || lastSpace <= firstSpace + 1) {
        m_state = State::Malformed;
        return;
    }
    const QByteArrayView method = line.first(firstSpace);
    const QByteArrayView target = line.sliced(firstSpace + 1, lastSpace - firstSpace - 1);
    const QByteArrayView version = line.sliced(lastSpace + 1);
    if (!isToken(method) || !version.startsWith("HTTP/1.") || target.contains(' ') ||
        !target.startsWith('/')) {
        m_state = State::Malformed;
        return;
    }
    // Control characters, space and DEL in the target make the request malformed.
    for (const char c : target) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            m_state = State::Malformed;
            return;
        }
    }
    m_request.method = method.toByteArray();
    m_request.target = target.toByteArray();
    m_state = State::Complete;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        // Any status not listed gets the generic phrase.
        return "Error";
    }
}

QByteArray serializeHead(const Response &response)
{
    QByteArray out;
    out.reserve(160);
    out.append("HTTP/1.1 ")
        .append(QByteArray::number(response.status))
        .append(' ')
        .append(reasonPhrase(response.status));
    out.append("\r\nContent-Type: ").append(response.contentType);
    // Content-Length is the body's size even when the body is not sent, as a HEAD answer needs.
    out.append("\r\nContent-Length: ").append(QByteArray::number(response.body.size()));
    if (!response.allow.isEmpty())
        out.append("\r\nAllow: ").append(response.allow);
    // Connection: close matches the single request each connection serves.
    out.append("\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
    return out;
}

QByteArray serialize(const Response &response, bool withBody)
{
    QByteArray out = serializeHead(response);
    if (withBody)
        out.append(response.body);
    return out;
}

struct HttpServer::Connection final : public QObject
{
    // The socket becomes the connection's child, so deleting the connection deletes it too.
    explicit Connection(QTcpSocket *s) : socket(s)
    {
        socket->setParent(this);
        timer.setSingleShot(true);
    }
    QTcpSocket *socket;
    QTimer timer;
    // The head deadline starts when the Connection is built, that is, at accept.
    QDeadlineTimer headDeadline{kRequestLimit};
    RequestReader reader;
    bool finished = false;
};

HttpServer::HttpServer(Handler handler, QObject *parent) : QObject(parent), m_handler(std::move(handler)) {}

HttpServer::~HttpServer() = default;

bool HttpServer::listen(const QString &host, quint16 port)
{
    QHostAddress address;
    // A literal address is used as it stands; otherwise the name is resolved, blocking, and its
    // first address is taken.
    if (!address.setAddress(host)) {
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.addresses().isEmpty()) {
            m_error = QStringLiteral("%1: no such host").arg(host);
            return false;
        }
        address = info.addresses().first();
    }
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(address, port)) {
        m_error = QStringLiteral("%1:%2: %3").arg(host).arg(port).arg(server->errorString());
        return false;
    }
    // The lambda captures this server's pointer; when m_server is replaced, the old server and
    // this connection go with it.
    connect(server.get(), &QTcpServer::newConnection, this, [this, s = server.get()] { accept(s); });
    m_server = std::move(server);
    m_error.clear();
    return true;
}

void HttpServer::close()
{
    // Only the listener goes; connections already open belong to this object and run to their end.
    m_server.reset();
}

void HttpServer::accept(QTcpServer *server)
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        if (m_open >= m_mostConnections) {
            // Beyond the cap a connection is closed at once; the open ones go on as they were.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        auto *connection = new Connection(socket);
        connection->setParent(this);
        // The buffer bound stops a client that keeps sending from filling memory before take
        // refuses it.
        socket->setReadBufferSize(kSocketReadBuffer);
        connect(socket, &QTcpSocket::readyRead, connection, [this, connection] { readFrom(connection); });
        connect(socket, &QTcpSocket::disconnected, connection, [this, connection] { finish(connection); });
        connect(socket, &QTcpSocket::errorOccurred, connection,
                [this, connection](QAbstractSocket::SocketError) { finish(connection); });
        // A client that sends nothing for the idle limit, or reads nothing of its answer, is closed.
        connect(&connection->timer, &QTimer::timeout, connection, [this, connection] { finish(connection); });
        connection->timer.start(m_idleLimit);
        // A client sends its request with its connection: read now, not on a later turn of the loop
        // (the socket reads nothing of its own before the loop tells it), and what comes later
        // comes through the socket.
        char head[kLongestRequestHead];
        const ssize_t n = ::recv(int(socket->socketDescriptor()), head, sizeof head, MSG_DONTWAIT);
        // An n of zero or less, whether nothing has arrived yet or there was an error, is left to
        // readyRead and the socket's other signals.
        if (n > 0)
            take(connection, QByteArrayView(head, qsizetype(n)));
    }
}

void HttpServer::readFrom(Connection *connection)
{
    if (connection->finished)
        return;
    take(connection, connection->socket->readAll());
}

void HttpServer::take(Connection *connection, QByteArrayView bytes)
{
    // After the reader has finished, extra bytes neither reach it nor extend the timer.
    if (connection->finished || connection->reader.state() != RequestReader::State::Incomplete ||
        bytes.isEmpty())
        return;
    // Each arrival restarts the idle timer, but never past the head deadline: a connection 25 s
    // old with a 10 s idle limit gets 5 s.
    connection->timer.start(
        std::min(m_idleLimit, std::chrono::milliseconds(connection->headDeadline.remainingTime())));
    switch (connection->reader.feed(bytes)) {
    case RequestReader::State::Incomplete:
        return;
    case RequestReader::State::TooLarge: {
        Response response;
        response.status = 431;
        response.body = "The request line and headers are limited to 8 KiB.\n";
        // The idle timer keeps running after the refusal, so a client that does not read it is
        // still closed.
        connection->socket->write(serialize(response, true));
        connection->socket->disconnectFromHost();
        return;
    }
    case RequestReader::State::Malformed: {
        Response response;
        response.status = 400;
        response.body = "Not an HTTP request.\n";
        connection->socket->write(serialize(response, true));
        connection->socket->disconnectFromHost();
        return;
    }
    case RequestReader::State::Complete:
        answer(connection, connection->reader.request());
        return;
    }
}

void HttpServer::answer(Connection *connection, const Request &request)
{
    const Response response = m_handler(request);
    // The head and the body in two writes: the body, over a megabyte at 500 units, is not copied
    // once more to join them.
    connection->socket->write(serializeHead(response));
    // A HEAD request gets the same head, Content-Length included, but no body.
    if (request.method != "HEAD")
        connection->socket->write(response.body);
    // Handed to the system now, as far as it takes it, rather than a block on each later turn of
    // the loop, every one of which may have hundreds of lines' events to see to first.
    connection->socket->flush();
    // Closed once the answer is out; the idle limit ends a client that does not read it.
    connection->timer.start(m_idleLimit);
    // The disconnected signal that follows this graceful close leads to finish.
    connection->socket->disconnectFromHost();
}

void HttpServer::finish(Connection *connection)
{
    // disconnected and errorOccurred may both fire, so a second call does nothing and m_open is
    // lowered once per accepted connection.
    if (connection->finished)
        return;
    connection->finished = true;
    --m_open;
    connection->timer.stop();
    // Cutting the socket's connections to this Connection stops any further readFrom or finish
    // calls during the abort.
    connection->socket->disconnect(connection);
    connection->socket->abort();
    // Deletion is deferred because finish is often reached from inside one of this socket's own
    // signals.
    connection->deleteLater();
}

Response route(const Request &request, const Pages &pages)
{
    // Any other method is refused before the path is looked at.
    if (request.method != "GET" && request.method != "HEAD") {
        Response response;
        response.status = 405;
        response.allow = "GET, HEAD";
        response.body = "Only GET and HEAD are served.\n";
        return response;
    }
    const qsizetype question = request.target.indexOf('?');
    // Only the part before the first '?' is compared, and exactly: "/metrics?x=1" serves the
    // metrics, while "/metrics/" is not found.
    const QByteArray path = question < 0 ? request.target : request.target.left(question);
    const QByteArray query = question < 0 ? QByteArray() : request.target.mid(question + 1);
    if (path == "/metrics")
        return pages.metrics();
    if (path == "/")
        return pages.status();
    if (path == "/-/healthy") {
        Response response;
        response.body = "Healthy.\n";
        return response;
    }
    if (path == "/probe") {
        const QUrlQuery items(QString::fromUtf8(query));
        // The value is percent-decoded, so "/probe?target=a%20b" asks for unit "a b"; a missing or
        // empty target gets 400.
        const QString target = items.queryItemValue(QStringLiteral("target"), QUrl::FullyDecoded);
        if (target.isEmpty()) {
            Response response;
            response.status = 400;
            response.body = "Give the unit: /probe?target=ID\n";
            return response;
        }
        if (std::optional<Response> found = pages.probe(target))
            return *found;
        Response response;
        response.status = 404;
        response.body = "No unit of that id.\n";
        return response;
    }
    Response response;
    response.status = 404;
    response.body = "Not found. The pages are /metrics, /probe?target=ID, / and /-/healthy.\n";
    return response;
}

} // namespace orvel::fleet
