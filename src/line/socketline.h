#pragma once

#include "line/tcpstream.h"
#include "line/telnet.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace orvel::line {

// A serial-device server on the network, as the [Ports] store names it:
// "tcp://HOST:PORT" (its raw socket mode) or "rfc2217://HOST:PORT" (Telnet with
// the COM port control option). HOST may be a name or an IPv4 or [IPv6] literal.
struct RemoteAddress
{
    enum class Kind
    {
        RawTcp,
        Rfc2217,
    };
    Kind kind = Kind::RawTcp;
    QString host;
    quint16 port = 0;
    QString text; // as written, for the why-lines
};

// Whether `text` names a remote at all (by its scheme), and then the address;
// a remote with no usable host or port gives nothing.
bool isRemoteAddress(const QString &text);
std::optional<RemoteAddress> remoteAddress(const QString &text);

// The projector's line through a serial-device server. Opening never waits:
// name resolution, the connection and the server's confirmation of the line
// settings all run on the event loop, within a time limit, and end in opened()
// or openFailed().
class SocketLine final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kConnectLimit = std::chrono::seconds(5);
    static constexpr std::chrono::milliseconds kSettingsLimit = std::chrono::seconds(3);
    // Bytes the socket may hold that the server has not taken yet.
    static constexpr qint64 kWriteQueueLimit = 64 * 1024;

    explicit SocketLine(QObject *parent = nullptr);
    ~SocketLine() override;

    void open(const RemoteAddress &address);
    void close();
    bool isOpen() const { return m_state == State::Open; }
    bool isOpening() const { return m_state == State::Connecting || m_state == State::Negotiating; }

    bool write(const QByteArray &bytes);
    QByteArray readAll();
    qint64 bytesAvailable() const { return m_in.size(); }
    // Bytes written that the socket has not handed to the network yet.
    qsizetype queuedBytes() const { return qsizetype(m_socket.bytesToWrite()); }

Q_SIGNALS:
    void readyRead();
    void opened();
    void openFailed(const QString &why);
    // The open connection went away; the line is closed.
    void lost(const QString &reason);

private:
    enum class State
    {
        Closed,
        Connecting,
        Negotiating,
        Open,
    };

    void connected();
    void received();
    void failed(TcpStream::Error error, const QString &text);
    void disconnected();
    void timedOut();
    void fail(const QString &why);
    void becomeLost(const QString &reason);

    TcpStream m_socket;
    QTimer m_limit;
    State m_state = State::Closed;
    RemoteAddress m_address;
    std::unique_ptr<telnet::Session> m_session;
    QByteArray m_in;
};

} // namespace orvel::line
