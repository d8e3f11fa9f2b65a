#pragma once

#include "monitor/replystatistics.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace orvel::monitor {

class SessionLog;

enum class EntryKind : quint8
{
    Sent,     // TX: a frame written to the port
    Received, // RX: a piece that arrived
    NoReply,  // the reply wait ended and nothing had come
    Port,     // opened, closed, lost, returned, chosen
};

// One line of the traffic record. Tokens and hex are derived from the bytes when shown.
struct Entry
{
    quint64 serial = 0;    // from 1, for the record's whole life, dropped entries included
    qint64 wallMs = 0;     // wall-clock time, milliseconds since the epoch
    qint32 utcOffsetS = 0; // the local offset from UTC at that moment
    qint64 steadyNs = 0;   // the monotonic clock, for intervals
    EntryKind kind = EntryKind::Port;
    Outcome outcome = Outcome::Waiting; // sent frames only
    bool completes = false;             // the received piece that held the reply's CR or ACK
    QString port;                       // what the port was opened as: "COM3", or the device
    QString source;                     // the sender of a frame, or the port event
    QString code;                       // the command code of the exchange the entry belongs to
    QByteArray bytes;
    qint64 omittedBytes = 0; // of a frame larger than an entry holds: not kept
    QString status;          // received: the status text the interpretation wrote; no reply: the marker
    quint64 exchange = 0;    // the serial of the frame this entry answers, 0 for none
    double firstMs = -1;     // completing piece: last byte out to the reply's first byte
    double endMs = -1;       // completing piece: last byte out to the reply's CR or ACK
};

// "TX", "RX", "NOREPLY", "PORT".
QString kindText(EntryKind kind);
// Local time with milliseconds and offset: "2026-12-12T16:30:01.234+01:00".
QString timeText(const Entry &entry);
// The local time of day with milliseconds: "16:30:01.234".
QString timeOfDayText(const Entry &entry);
// As TxD and RxD render the bytes; the no-reply marker for a reply wait that ended empty.
QString tokensText(const Entry &entry);
// Upper-case hex pairs separated by single spaces.
QString hexText(const Entry &entry);
// "12.3/15.6" on the piece that completed an exchange, else empty.
QString replyText(const Entry &entry);
// "904 more bytes not kept" for a frame larger than an entry holds, else empty.
QString omittedText(const Entry &entry);
// A text as one field of a line: control characters (TAB, CR, LF among them) and the
// Unicode line and paragraph separators become spaces, so a reader never takes them for
// a separator or a line break. The session log and the exports clean their fields so.
QString cleanField(const QString &text);
// The four-character command code of a frame, printable: what the statistics group by.
QString commandCode(QByteArrayView frame);
// The session log's line, without its newline: fields separated by one TAB. The first eight
// are those the log has always had, in their places; fields after them are added at the end,
// the command code of the entry's exchange first, so that scripts reading the first eight
// keep working.
QString logLine(const Entry &entry);

// The traffic record of one monitor: every frame sent, every piece received, every
// reply wait that ended empty and every port event, with the exchanges they form and
// the reply figures per command code. Only the newest entries are kept (kEntryBudget
// entries or kByteBudget bytes, whichever is reached first); the rest are counted as dropped.
// A full record lets its oldest tenth go at once, so a view over it removes rows from
// the top once in ten thousand entries rather than with every one.
class TrafficRecord final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::size_t kEntryBudget = 100'000;
    static constexpr qsizetype kByteBudget = 16 * 1024 * 1024;
    // The most bytes one entry holds. A larger piece received goes on in the entries after
    // it, so every byte is kept; a larger frame sent keeps its head and counts the rest in
    // omittedBytes.
    static constexpr qsizetype kEntryBytesLimit = 4096;

    explicit TrafficRecord(QObject *parent = nullptr);
    ~TrafficRecord() override;

    // The name every entry carries in its port field.
    void setPortName(const QString &name) { m_portName = name; }
    const QString &portName() const { return m_portName; }

    // Each entry from now on also becomes a line of this log; null for none.
    void setLog(std::unique_ptr<SessionLog> log);
    SessionLog *log() const { return m_log.get(); }

    // A frame handed to the port at writtenNs (steady clock); written is false for a
    // closed port, where the frame goes nowhere. Returns the serial, the ticket for departed().
    quint64 recordSent(QByteArrayView frame, const QString &source, bool written, qint64 writtenNs,
                       const QString &refusal = QStringLiteral("port closed"));
    // The frame's last byte left the port at steadyNs; reply times count from here.
    void departed(quint64 serial, qint64 steadyNs);
    // A piece of what arrived, and the status text its interpretation wrote, if it wrote one.
    void recordReceived(QByteArrayView piece, const std::optional<QString> &status, qint64 arrivedNs);
    // The reply wait ended: with the no-reply marker when nothing came, else quietly.
    void waitEnded(bool noReply);
    void recordPortEvent(const QString &event);
    // Empties the record and its statistics; the log keeps what it has.
    void clear();

    std::size_t size() const { return m_entries.size(); }
    const Entry &at(std::size_t index) const { return m_entries[index]; }
    // The entry with this serial while the record holds it, else null.
    const Entry *bySerial(quint64 serial) const;
    quint64 droppedCount() const { return m_dropped; }
    quint64 lastSerial() const { return m_serial; }
    const ReplyStatistics &statistics() const { return m_statistics; }

Q_SIGNALS:
    void appended();                  // one entry at the end
    void droppedFromFront(int count); // the oldest entries left the budget
    // The outcome or reply times of entries first .. last became known.
    void entriesChanged(std::size_t first, std::size_t last);
    void cleared();
    void statisticsChanged();
    // The log could not be written; it is off from now on. Said once.
    void logFailed(const QString &message);

private:
    struct Exchange
    {
        quint64 serial = 0; // 0: none open
        QString code;
        qint64 departureNs = 0;
        bool departureKnown = false; // the drain answered; else departure is the write
        qint64 firstNs = -1;
        qint64 endNs = -1;
        quint64 completingSerial = 0;
    };

    Entry &append(EntryKind kind);
    void keepBudget();
    void finish(Entry &entry);
    void finishExchange();
    Entry *find(quint64 serial);
    void receivedPart(QByteArrayView part, const std::optional<QString> &status, qint64 arrivedNs);
    void changed(const Entry &first, const Entry &last);
    void setReplyTimes(Entry &entry) const;
    void writeLog(const Entry &entry);

    std::deque<Entry> m_entries;
    qsizetype m_bytes = 0;
    // The local offset from UTC, asked again at the turn of each minute (the clock change comes on one).
    qint32 m_utcOffsetS = 0;
    qint64 m_offsetUntilMs = 0;
    quint64 m_serial = 0;
    quint64 m_dropped = 0;
    QString m_portName;
    Exchange m_exchange;
    ReplyStatistics m_statistics;
    std::unique_ptr<SessionLog> m_log;
};

} // namespace orvel::monitor
