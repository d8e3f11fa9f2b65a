#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

// The fleet's small HTTP server: GET and HEAD on a few paths, one request per connection.
namespace orvel::fleet {

// The request line and headers together; a longer head is refused unread.
inline constexpr qsizetype kLongestRequestHead = 8 * 1024;
inline constexpr std::chrono::milliseconds kIdleLimit = std::chrono::seconds(10);
// However it trickles in, a request head must be complete this long after the connection.
inline constexpr std::chrono::milliseconds kRequestLimit = std::chrono::seconds(30);
inline constexpr int kMostConnections = 256;

struct Request
{
    QByteArray method;
    QByteArray target; // as sent: path and query
};

// Reads a request's head as it arrives, bounded: no more than kLongestRequestHead bytes are ever kept.
class RequestReader
{
public:
    enum class State
    {
        Incomplete,
        Complete,
        TooLarge,
        Malformed,
    };

    State feed(QByteArrayView bytes);
    State state() const { return m_state; }
    const Request &request() const { return m_request; }

private:
    void parseHead(QByteArrayView head);

    QByteArray m_head;
    State m_state = State::Incomplete;
    Request m_request;
};

struct Response
{
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
    QByteArray allow; // for 405
};

QByteArray reasonPhrase(int status);
// The response as sent: status line, headers, and the body unless the request was HEAD.
QByteArray serialize(const Response &response, bool withBody);
// The status line and headers alone, up to and including the blank line.
QByteArray serializeHead(const Response &response);

// Listens on one address and answers every request with the handler's response, closing
// the connection after it. Requests are answered on the event loop, never waiting on a line.
class HttpServer final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<Response(const Request &)>;

    explicit HttpServer(Handler handler, QObject *parent = nullptr);
    ~HttpServer() override;

    // Resolves a host name at most once, here; false with errorString() when it cannot listen,
    // in which case the address listened on before stays in use.
    bool listen(const QString &host, quint16 port);
    void close();
    QString errorString() const { return m_error; }
    QHostAddress address() const { return m_server ? m_server->serverAddress() : QHostAddress(); }
    quint16 port() const { return m_server ? m_server->serverPort() : 0; }
    int openConnections() const { return m_open; }
    // The limits are kIdleLimit and kMostConnections; tests shorten them.
    void setIdleLimit(std::chrono::milliseconds limit) { m_idleLimit = limit; }
    void setMostConnections(int most) { m_mostConnections = most; }

private:
    struct Connection;
    void accept(QTcpServer *server);
    void readFrom(Connection *connection);
    void take(Connection *connection, QByteArrayView bytes);
    void answer(Connection *connection, const Request &request);
    void finish(Connection *connection);

    Handler m_handler;
    std::unique_ptr<QTcpServer> m_server; // replaced only once a new address listens
    QString m_error;
    int m_open = 0;
    std::chrono::milliseconds m_idleLimit = kIdleLimit;
    int m_mostConnections = kMostConnections;
};

// Dispatches a request by method and path; the fleet supplies the pages.
struct Pages
{
    std::function<Response()> metrics;
    std::function<std::optional<Response>(const QString &target)> probe; // nothing: unknown target
    std::function<Response()> status;
};
Response route(const Request &request, const Pages &pages);

} // namespace orvel::fleet
