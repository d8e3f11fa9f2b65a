#pragma once

#include "line/line.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

namespace orvel::settings {
class SettingsStore;
}

namespace orvel::port {

using settings::SettingsStore;

// The state of the line as the operator is told of it.
enum class PortState
{
    Open,
    Closed,      // never opened, closed by COM, or a failed open
    Lost,        // went away and is being watched for
    NotDraining, // open, but the line has stopped taking bytes: frames wait in the queue
    Opening,     // a line on the network is connecting and agreeing its settings
};

// The one serial connection to the projector (the main window's MSComm1).
// Bytes go out and come in untranslated; the receive notification says
// "characters waiting" with event code 2 as soon as one has arrived.
// A port number names a serial device or a serial-device server on the network
// ("tcp://HOST:PORT", "rfc2217://HOST:PORT"); only the line made for the address knows which.
class SerialLink final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kReceiveEvent = 2;
    // The only line settings the port ever runs with: 9600 baud, no parity, 8 data bits, 1 stop bit.
    static inline const line::LineSettings kLineSettings{};
    static constexpr std::chrono::milliseconds kFirstReconnectPause = std::chrono::seconds(1);
    static constexpr std::chrono::milliseconds kLongestReconnectPause = std::chrono::seconds(30);
    // A line on the network counts as back, and the next loss starts again from the first
    // pause, once it has stayed up this long or the projector has said something on it;
    // a server that takes the connection and drops it at once is tried ever less often.
    static constexpr std::chrono::milliseconds kStayedUp = std::chrono::seconds(10);

    explicit SerialLink(const SettingsStore &store, QObject *parent = nullptr);
    ~SerialLink() override;

    // "9600,N,8,1": baud rate, parity (N, E, O, M, S), data bits, stop bits (1, 1.5, 2).
    bool setSettings(const QString &settings);
    void setSettings(const line::LineSettings &settings);
    void setPortNumber(qint16 number);
    qint16 portNumber() const { return m_portNumber; }
    QString device() const;

    // True when the port is open afterwards; otherwise it is closed and
    // openFailure() says why in words a technician can act on. A device opens
    // at once; a remote line is still opening afterwards (isOpening()) and ends
    // in opened() or openFailed(), without ever holding up the event loop.
    bool open();
    // Opens this device directly, without a port number (orvel-script's --device).
    bool openDevicePath(const QString &path);
    QString openFailure() const { return m_openFailure; }
    bool isOpen() const;
    bool isOpening() const { return m_line->isOpening() && !m_reconnecting; }
    // Runs the event loop until an open that is still going on has ended; true when it opened.
    bool waitUntilOpened();
    void close();
    PortState state() const;

    // After a loss the link watches for the same device to come back and then
    // reopens it with the same settings. An open or close of the operator's own
    // (COM, END, the port dialog) ends the watch; so does this.
    void stopWatching();
    bool isWatching() const { return !m_lostDevice.isEmpty(); }

    // Writes the text unchanged and hands it to the line at once. What the line does not
    // take now (its buffer is full: the far end or the adapter's flow control holds it)
    // waits in a queue of at most kOutputQueueLimit bytes and goes out as the line drains;
    // a text that does not fit is refused whole. Writing to a closed port does nothing.
    // False when nothing of the text was taken.
    bool write(const QByteArray &text);
    // The one limit of every kind of line: four seconds of the line at 9600 baud, some 450 frames.
    static constexpr qsizetype kOutputQueueLimit = line::kOutputQueueLimit;
    // True once bytes have waited kStallNotice because the line does not take them, until
    // the queue is empty again: a driver buffer that is full for a moment is no stall.
    static constexpr std::chrono::milliseconds kStallNotice{500};
    bool isStalled() const { return m_stalled; }
    qsizetype queuedBytes() const { return m_output.size() + m_line->heldBytes(); }
    // Bytes of texts refused because the queue was full, since the program started.
    qint64 refusedBytes() const { return m_refusedBytes; }
    // Every character waiting now, in arrival order.
    QByteArray readAll();
    qint64 bytesAvailable() const { return m_line->bytesAvailable(); }

    // What the record calls the line: the address of its last open, as that was given (a
    // device by the path it was opened by, a server by its address).
    QString lineName() const;
    // The settings the open line runs at, as the record names them ("9600,N,8,1"); a line on
    // the network says whose they are. Empty while closed.
    QString lineSettings() const;
    // The descriptor whose drain the drain clock can wait for: a serial device's, while open;
    // -1 for a line on the network, whose bytes have left once the socket took them.
    int drainDescriptor() const;

Q_SIGNALS:
    void comm(int eventCode);
    // The port opened: at once in open(), or later for a remote line that open() left opening
    // (not a return after a loss: portReturned says that).
    void opened(const QString &device);
    // The port did not open, at once or later; openFailure() says why.
    void openFailed(const QString &why);
    // close() closed the open port.
    void closed();
    // The open port went away (adapter pulled, far end closed); it has been closed.
    void portLost(const QString &device, const QString &reason);
    // The lost device came back and has been reopened.
    void portReturned(const QString &device);
    // The watch for a lost device ended without it coming back (COM, END, another open).
    void watchStopped();
    // The open line stopped taking bytes (true), or took all that waited, or closed (false).
    void lineStalled(bool stalled);
    // state() is no longer what it was.
    void stateChanged(orvel::port::PortState state);

private:
    // Makes the line for this address the port's own, the one before it closed.
    void takeLineFor(const QString &address);
    QString openObjection(const QString &path) const;
    void drainOutput();
    void lineDrained();
    void discardOutput();
    void setStalled(bool stalled);
    bool openPath(const QString &path);
    void watchStep();
    void endWatch();
    void reconnect();
    void lineOpened();
    void lineFailed(const QString &why);
    void lineLost(const QString &reason);
    void takeAliasLock(const QString &path);
    void noteState();

    const SettingsStore &m_store;
    line::LineSettings m_settings;
    std::unique_ptr<line::Line> m_line; // what carries the bytes: a device, or a server on the network
    quint64 m_opens = 0;                // counts opens, so that a loss can tell one made by its handler
    qint16 m_portNumber = 0;
    QString m_openFailure;
    QString m_openDevice;
    std::unique_ptr<QLockFile> m_aliasLock; // under the name of the link the port was reached by

    QByteArray m_output; // what the line has not taken yet
    bool m_stalled = false;
    QTimer m_stallNotice;
    qint64 m_refusedBytes = 0;
    PortState m_state = PortState::Closed;

    // A lost line, and its return: a device is opened again once its file is back (tried
    // each second while it is there but will not open); a line on the network after pauses
    // of 1 s, 2 s, 4 s... up to the cap.
    QString m_lostDevice; // while watching for it to come back
    // Made only while a lost device is watched for: each one holds one of the few inotify
    // instances a user may have (128 by default), which a fleet of hundreds of links would use up.
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    QTimer m_retry;
    bool m_reconnecting = false;
    std::chrono::milliseconds m_pause{};
    QElapsedTimer m_upSince; // since the line last opened
    bool m_heard = false;    // something arrived on it since
};

} // namespace orvel::port
