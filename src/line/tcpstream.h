#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace orvel::line {

// One TCP connection driven by the event loop, on the system's own sockets: the
// panel needs no more of a network library than this, and so does not load one
// at every start. The host name is looked up on a thread of its own; the connect
// never waits; bytes go out as the socket takes them and come in as they arrive.
class TcpStream final : public QObject
{
    Q_OBJECT

public:
    enum class Error
    {
        HostNotFound,
        ConnectionRefused,
        TimedOut,
        RemoteClosed,
        NetworkUnreachable,
        AccessDenied,
        OutOfSockets,
        Other,
    };
    Q_ENUM(Error)

    explicit TcpStream(QObject *parent = nullptr);
    ~TcpStream() override;

    // Looks `host` up and connects to the first of its addresses that answers;
    // ends in connected() or errorOccurred().
    void connectToHost(const QString &host, quint16 port);
    // Drops the connection, or the attempt, at once and without a signal.
    void abort();

    bool isConnected() const { return m_state == State::Connected; }
    // Queues `bytes` and hands the socket what it takes now; false when not connected.
    bool write(const QByteArray &bytes);
    QByteArray readAll() { return std::exchange(m_in, QByteArray()); }
    qint64 bytesToWrite() const { return m_out.size(); }
    int descriptor() const { return m_socket; }

Q_SIGNALS:
    void connected();
    void readyRead();
    // The server ended the connection in order.
    void disconnected();
    // The attempt or the connection failed; the stream is closed. `text` is the system's word for it.
    void errorOccurred(orvel::line::TcpStream::Error error, const QString &text);

private:
    enum class State
    {
        Closed,
        LookingUp,
        Connecting,
        Connected,
    };
    struct Address;
    struct Lookup;

    // The lookup's result: getaddrinfo's status, the system's error for EAI_SYSTEM, the addresses.
    void lookedUp(int status, int systemError, std::vector<Address> addresses);
    void tryNextAddress();
    void connectFinished();
    void readable();
    void writable();
    // Hands the socket what it takes of the queue; the system's error number, or 0.
    int sendQueued();
    void closeSocket();
    void failWith(int error);
    void failWith(Error error, const QString &text);

    State m_state = State::Closed;
    int m_socket = -1;
    quint64 m_generation = 0; // counts closed sockets, so that a handler can tell its stream was closed
    QSocketNotifier m_readNotifier{QSocketNotifier::Read};
    QSocketNotifier m_writeNotifier{QSocketNotifier::Write};
    std::shared_ptr<Lookup> m_lookup;
    std::vector<Address> m_addresses;
    size_t m_nextAddress = 0;
    int m_lastConnectError = 0;
    QByteArray m_in;
    QByteArray m_out;
};

} // namespace orvel::line
