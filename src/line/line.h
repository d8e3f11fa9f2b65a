#pragma once

#include "line/linesettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvel::line {

// What a line holds of the panel's bytes that the far end has not taken yet, at most:
// four seconds of the line at 9600 baud, some 450 frames. A text that does not fit is refused whole.
inline constexpr qsizetype kOutputQueueLimit = 4096;

// The projector's line, whatever carries it: a serial device, or a serial-device server on
// the network. It moves bytes and says what became of them; when to open, how long to
// wait for a lost line and what to do with bytes it does not take now is the port's to decide.
class Line : public QObject
{
    Q_OBJECT

public:
    enum class Opening
    {
        Opened,  // open now
        Pending, // still opening: opened() or openFailed() follows from the event loop
        Failed,  // failure() says why
    };

    // How a line that was lost can come back.
    enum class Return
    {
        Never,       // its name will soon be another's (a pseudo-terminal's number)
        WhenPresent, // once its file is there again, which the file system tells
        ByTrying,    // only trying again tells
    };

    // Judges an address before the line opens it as its own; empty when nothing stands against
    // it, otherwise a why-line that begins with the address. Only a line that holds a local
    // file asks it: a server on the network holds its own device.
    using OpenCheck = std::function<QString(const QString &address)>;

    explicit Line(QObject *parent = nullptr) : QObject(parent) {}

    virtual Opening open(const QString &address) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool isOpening() const { return false; }
    // Why the last open failed, in words a technician can act on.
    QString failure() const { return m_failure; }

    // Hands bytes to the line: how many it took now. Fewer than given when it holds back (it
    // says readyWrite() when it takes again); -1 when the line failed, lost() following from
    // the event loop, never from inside this call.
    virtual qint64 write(const QByteArray &bytes) = 0;
    // Bytes taken that the line still holds and has not handed on; drained() says when none are left.
    virtual qsizetype heldBytes() const { return 0; }
    virtual QByteArray readAll() = 0;
    virtual qint64 bytesAvailable() const = 0;

    // What the record calls the line: the address of its last open, as that was given.
    virtual QString recordName() const = 0;
    // The settings the open line runs at, as the record names them; empty while closed.
    virtual QString settingsText() const = 0;
    // Taken for the next open where the line sets them itself; a server on the network keeps its own.
    virtual void setSettings(const LineSettings &settings) { Q_UNUSED(settings); }
    // The descriptor the drain clock can wait on, while open; -1 where bytes have left once taken.
    virtual int drainDescriptor() const { return -1; }
    virtual Return returns() const = 0;
    // Whether this line opens `address` too, so that the port may keep it for the next open
    // rather than make a new one (a fleet opens its lines every cycle).
    virtual bool reopens(const QString &address) const
    {
        Q_UNUSED(address);
        return false;
    }
    // Whether the line holds a device of this machine, which other programs lock by its file name.
    virtual bool holdsLocalDevice() const { return true; }

    void setOpenCheck(OpenCheck check) { m_check = std::move(check); }

Q_SIGNALS:
    void opened();
    void openFailed(const QString &why);
    void readyRead();
    void readyWrite();
    void drained();
    // The open line went away; it is closed.
    void lost(const QString &reason);

protected:
    QString objection(const QString &address) const { return m_check ? m_check(address) : QString(); }
    void setFailure(const QString &why) { m_failure = why; }

private:
    OpenCheck m_check;
    QString m_failure;
};

// The line for an address: a serial-device server for "tcp://HOST:PORT" and
// "rfc2217://HOST:PORT", otherwise a serial device by its path.
std::unique_ptr<Line> makeLine(const QString &address);

// What an address tells of the line that would open it, before it opens: what the port map,
// the script runner and the fleet need to treat it rightly, without knowing what carries it.
struct AddressTraits
{
    // Whether the far end can be seen to be there without opening it: a file of this machine
    // is there or not; a server on the network is found only by reaching it.
    bool presenceVisible = true;
    // Whether others reach the same far end between our uses: a poller that does not hold the
    // line closes it between cycles so that they get their turn, and a fresh connection may be
    // turned away with words saying that someone else holds the port.
    bool shared = false;
};
AddressTraits describeAddress(const QString &address);

// Why `address` cannot be opened as written (an empty text, a server address without a
// usable host or port, a device name holding a control character); empty when it can.
QString addressFault(const QString &address);

// A lost line in its user's terms (the line hung up, the adapter was removed, the server
// closed the connection), from the system's words for the loss.
QString lossInWords(const QString &address, const QString &systemWords);

} // namespace orvel::line
