#pragma once

#include "line/telnet.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace orvel::line {

// What a line holds of the panel's bytes that the far end has not taken yet, at most:
// four seconds of the line at 9600 baud, some 450 frames. A text that does not fit is refused whole.
inline constexpr qsizetype kOutputQueueLimit = 4096;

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
//
// A server may send faster than the panel can take it in: the socket holds at most
// kReadLimit bytes, each turn of the event loop takes at most that much in, and what
// waits for the reader is held to kPendingLimit; beyond that the line stops reading and
// lets the network hold the rest back, so memory stays bounded and the loop turns.
class SocketLine final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kConnectLimit = std::chrono::seconds(5);
    static constexpr std::chrono::milliseconds kSettingsLimit = std::chrono::seconds(3);
    static constexpr qint64 kReadLimit = 64 * 1024;
    static constexpr qsizetype kPendingLimit = 64 * 1024;

    explicit SocketLine(QObject *parent = nullptr);
    ~SocketLine() override;

    void open(const RemoteAddress &address);
    void close();
    bool isOpen() const { return m_state == State::Open; }
    bool isOpening() const { return m_state == State::Connecting || m_state == State::Negotiating; }

    // Hands the bytes to the socket; false, and nothing taken, when the line is not open or
    // they do not fit within kOutputQueueLimit beside what the server has not taken yet.
    bool write(const QByteArray &bytes);
    QByteArray readAll();
    qint64 bytesAvailable() const { return m_in.size(); }
    // Bytes written that the socket has not handed to the network yet.
    qsizetype queuedBytes() const { return qsizetype(m_socket.bytesToWrite()); }
    // The line settings as the record names them: confirmed by the server (RFC 2217), or
    // set on the server itself (raw).
    QString settingsText() const;
    // The socket's descriptor while connected, else -1.
    int descriptor() const { return int(m_socket.socketDescriptor()); }

Q_SIGNALS:
    void readyRead();
    // Everything written has been handed to the network.
    void drained();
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

    void startConnecting(quint64 attempt);
    void connected();
    void received();
    void resumeReading();
    void failed(QAbstractSocket::SocketError error);
    void disconnected();
    void timedOut();
    void fail(const QString &why);
    void becomeLost(const QString &reason);
    // Takes in what the socket holds, up to `room` bytes of data for the reader.
    void takeIn(qint64 room);
    bool writeAnswer(const QByteArray &answer);

    QTcpSocket m_socket;
    QTimer m_limit;
    State m_state = State::Closed;
    quint64 m_attempt = 0; // counts opens and closes, so that a queued start can tell it is stale
    bool m_resumeQueued = false;
    bool m_writing = false; // inside write(): what the socket reports waits for the loop
    RemoteAddress m_address;
    std::unique_ptr<telnet::Session> m_session;
    QByteArray m_in;
};

} // namespace orvel::line
