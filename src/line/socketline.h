#pragma once

#include "line/line.h"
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

// The address `text` names; a remote with no usable host or port, or no remote, gives nothing.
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
class SocketLine final : public Line
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kConnectLimit = std::chrono::seconds(5);
    static constexpr std::chrono::milliseconds kSettingsLimit = std::chrono::seconds(3);
    static constexpr qint64 kReadLimit = 64 * 1024;
    static constexpr qsizetype kPendingLimit = 64 * 1024;

    explicit SocketLine(QObject *parent = nullptr);
    ~SocketLine() override;

    // Why a server address cannot be opened as written; empty when it can.
    static QString addressFault(const QString &address);
    // A lost connection in its user's terms, from the system's words for the loss.
    static QString lossInWords(const QString &systemWords);

    // Opens a "tcp://" or "rfc2217://" address: Pending, or Failed at once when it names no server.
    Opening open(const QString &address) override;
    void open(const RemoteAddress &address);
    void close() override;
    bool isOpen() const override { return m_state == State::Open; }
    bool isOpening() const override { return m_state == State::Connecting || m_state == State::Negotiating; }

    // Hands the bytes to the socket: all of them, or none when the line is not open (-1) or
    // they do not fit within kOutputQueueLimit beside what the server has not taken yet (0,
    // and readyWrite() once it has taken some).
    qint64 write(const QByteArray &bytes) override;
    QByteArray readAll() override;
    qint64 bytesAvailable() const override { return m_in.size(); }
    // Bytes written that the socket has not handed to the network yet.
    qsizetype heldBytes() const override { return qsizetype(m_socket.bytesToWrite()); }
    // The address as it was given to open(), blanks and the scheme's case included.
    QString recordName() const override { return m_given; }
    // The line settings as the record names them: confirmed by the server (RFC 2217), or
    // set on the server itself (raw). Empty while not open.
    QString settingsText() const override;
    Return returns() const override { return Return::ByTrying; }
    bool reopens(const QString &address) const override;
    bool holdsLocalDevice() const override { return false; }
    // The socket's descriptor while connected, else -1.
    int descriptor() const { return int(m_socket.socketDescriptor()); }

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
    bool m_writing = false;  // inside write(): what the socket reports waits for the loop
    bool m_heldBack = false; // a write did not fit: readyWrite() once the socket has taken some
    RemoteAddress m_address;
    QString m_given;                         // the address as given to open()
    std::optional<RemoteAddress> m_lastRead; // the last address read from text, and the text
    QString m_lastReadText;
    std::unique_ptr<telnet::Session> m_session;
    QByteArray m_in;
};

} // namespace orvel::line
