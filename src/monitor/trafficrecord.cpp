/*
 * Keeps a bounded history of port traffic and the exchanges it forms, and renders each entry as
 * text fields for views and the session log. Every entry is stamped by append(), then filled in,
 * then passed to finish(), which adds its weight, writes the log line, trims the oldest entries
 * past the budget and signals. recordSent() opens an exchange, first closing any open one.
 * receivedPart() notes the reply's first byte and the piece holding its CR or ACK, and departed()
 * moves the departure time and recomputes reply times. waitEnded() or the next send closes the
 * exchange as Complete, Incomplete or NoReply and adds it to the statistics.
 */
#include "monitor/trafficrecord.h"

#include "line/drainclock.h"
#include "monitor/sessionlog.h"
#include "monitor/tokens.h"
#include "protocol/frame.h"

#include <QDateTime>

namespace orvel::monitor {

namespace {

// Steady-clock differences are nanoseconds; reply figures are milliseconds.
constexpr double kNsPerMs = 1e6;

struct KindName
{
    EntryKind kind;
    const char *text;
};

constexpr KindName kKindNames[] = {
    {EntryKind::Sent, "TX"},
    {EntryKind::Received, "RX"},
    {EntryKind::NoReply, "NOREPLY"},
    {EntryKind::Port, "PORT"},
};

// QString text counts two bytes per UTF-16 unit. For example, 10 bytes with source "abc" weigh 10
// + 2·3 = 16. keepBudget subtracts the same weight, so m_bytes stays the sum over held entries.
qsizetype weight(const Entry &entry)
{
    return entry.bytes.size() + 2 * (entry.source.size() + entry.status.size());
}

} // namespace

// A log field never holds the separators of the log, nor anything a reader might take for a
// line break (vertical tab, form feed, NEL, the Unicode line and paragraph separators): they become spaces.
QString cleanField(const QString &text)
{
    QString clean = text;
    for (QChar &c : clean) {
        // Other_Control takes in TAB, CR, LF, VT, FF and the C1 controls such as NEL.
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = u' ';
    }
    return clean;
}

QString kindText(EntryKind kind)
{
    // A kind missing from the table yields an empty field.
    for (const KindName &row : kKindNames) {
        if (row.kind == kind)
            return QString::fromLatin1(row.text);
    }
    return {};
}

QString timeText(const Entry &entry)
{
    // Shifting epoch milliseconds by the stored offset and formatting as UTC gives the local time
    // of that moment, whatever the zone is now.
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(entry.wallMs + qint64(entry.utcOffsetS) * 1000, Qt::UTC);
    // An offset of -19800 s gives 330 minutes, written "-05:30".
    const int offsetMinutes = std::abs(entry.utcOffsetS) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (entry.utcOffsetS < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(offsetMinutes / 60, 2, 10, QLatin1Char('0'))
               .arg(offsetMinutes % 60, 2, 10, QLatin1Char('0'));
}

QString timeOfDayText(const Entry &entry)
{
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(entry.wallMs + qint64(entry.utcOffsetS) * 1000, Qt::UTC);
    return local.toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString tokensText(const Entry &entry)
{
    switch (entry.kind) {
    case EntryKind::Sent:
    case EntryKind::Received:
        return renderTokens(entry.bytes).text;
    case EntryKind::NoReply:
        return QString::fromLatin1(kNoReplyMarker);
    case EntryKind::Port:
        // Port entries have no tokens; their event is in source.
        break;
    }
    return {};
}

QString hexText(const Entry &entry)
{
    return QString::fromLatin1(entry.bytes.toHex(' ').toUpper());
}

QString replyText(const Entry &entry)
{
    // Only the piece that completed an exchange whose end time is known shows reply times.
    if (!entry.completes || entry.endMs < 0)
        return {};
    return QStringLiteral("%1/%2").arg(entry.firstMs, 0, 'f', 1).arg(entry.endMs, 0, 'f', 1);
}

QString omittedText(const Entry &entry)
{
    if (entry.omittedBytes <= 0)
        return {};
    return QStringLiteral("%1 more bytes not kept").arg(entry.omittedBytes);
}

QString commandCode(QByteArrayView frame)
{
    QString code;
    // Looks at no more than four bytes and stops at CR. "PW 1\r" gives "PW_1", and a control byte
    // becomes '?'.
    for (const char c : frame.first(std::min<qsizetype>(frame.size(), 4))) {
        if (c == protocol::kCR)
            break;
        const auto u = static_cast<unsigned char>(c);
        code += (u > 0x20 && u < 0x7F) ? QChar(c) : (u == 0x20 ? QChar(u'_') : QChar(u'?'));
    }
    return code;
}

QString logLine(const Entry &entry)
{
    const QChar tab(u'\t');
    // Nine fields, in order: time, port, kind, source, hex, tokens, status, reply, code.
    return timeText(entry) + tab + cleanField(entry.port) + tab + kindText(entry.kind) + tab +
           cleanField(entry.source) + tab + hexText(entry) + tab + tokensText(entry) + tab +
           cleanField(entry.status) + tab + replyText(entry) + tab + cleanField(entry.code);
}

TrafficRecord::TrafficRecord(QObject *parent) : QObject(parent) {}

TrafficRecord::~TrafficRecord() = default;

void TrafficRecord::setLog(std::unique_ptr<SessionLog> log)
{
    m_log = std::move(log);
    // A log that failed to open is dropped here and reported, so writeLog only ever sees an open
    // log.
    if (m_log && !m_log->isOpen()) {
        const QString why = m_log->failure();
        m_log.reset();
        Q_EMIT logFailed(why);
    }
}

Entry &TrafficRecord::append(EntryKind kind)
{
    // A deque keeps the reference valid across this emplace_back; only keepBudget's pops can
    // invalidate it.
    Entry &entry = m_entries.emplace_back();
    // Serials are consecutive from 1, which the index arithmetic in find() depends on.
    entry.serial = ++m_serial;
    entry.wallMs = QDateTime::currentMSecsSinceEpoch();
    // The offset is asked again only once a minute boundary is passed. With wallMs 125000, the
    // next check is at 180000.
    if (entry.wallMs >= m_offsetUntilMs) {
        constexpr qint64 kMinuteMs = 60'000;
        m_utcOffsetS = QDateTime::fromMSecsSinceEpoch(entry.wallMs).offsetFromUtc();
        m_offsetUntilMs = (entry.wallMs / kMinuteMs + 1) * kMinuteMs;
    }
    entry.utcOffsetS = m_utcOffsetS;
    entry.steadyNs = line::DrainClock::now();
    entry.kind = kind;
    entry.port = m_portName;
    return entry;
}

void TrafficRecord::finish(Entry &entry)
{
    m_bytes += weight(entry);
    writeLog(entry);
    // Over budget, the record trims to nine tenths at once. For example, 100001 entries fall to
    // 90000, dropping 10001.
    if (m_entries.size() > kEntryBudget || m_bytes > kByteBudget)
        keepBudget();
    Q_EMIT appended();
}

void TrafficRecord::keepBudget()
{
    constexpr std::size_t kEntriesAfter = kEntryBudget - kEntryBudget / 10;
    constexpr qsizetype kBytesAfter = kByteBudget - kByteBudget / 10;
    int dropped = 0;
    // At least one entry stays even if it alone is over the byte budget.
    while (m_entries.size() > 1 && (m_entries.size() > kEntriesAfter || m_bytes > kBytesAfter)) {
        m_bytes -= weight(m_entries.front());
        m_entries.pop_front();
        ++dropped;
    }
    m_dropped += quint64(dropped);
    if (dropped > 0)
        Q_EMIT droppedFromFront(dropped);
}

Entry *TrafficRecord::find(quint64 serial)
{
    if (m_entries.empty() || serial < m_entries.front().serial || serial > m_entries.back().serial)
        return nullptr;
    // Popping from the front keeps serials contiguous, so the index is the serial's distance from
    // the front serial.
    return &m_entries[std::size_t(serial - m_entries.front().serial)];
}

const Entry *TrafficRecord::bySerial(quint64 serial) const
{
    return const_cast<TrafficRecord *>(this)->find(serial);
}

void TrafficRecord::changed(const Entry &first, const Entry &last)
{
    const quint64 front = m_entries.front().serial;
    // Indices are relative to the current front, as views see them.
    Q_EMIT entriesChanged(std::size_t(first.serial - front), std::size_t(last.serial - front));
}

quint64 TrafficRecord::recordSent(QByteArrayView frame, const QString &source, bool written, qint64 writtenNs,
                                  const QString &refusal)
{
    // The previous exchange is counted before this frame opens a new one.
    finishExchange();
    Entry &entry = append(EntryKind::Sent);
    entry.source = written ? source : source + QStringLiteral(" (not sent: %1)").arg(refusal);
    // A 5000-byte frame keeps 4096 bytes and counts 904 as omitted.
    entry.bytes = frame.first(std::min(frame.size(), kEntryBytesLimit)).toByteArray();
    entry.omittedBytes = frame.size() - entry.bytes.size();
    m_exchange = Exchange{};
    m_exchange.serial = entry.serial;
    m_exchange.code = commandCode(frame);
    entry.code = m_exchange.code;
    // The write time serves as departure until departed() reports the drain.
    m_exchange.departureNs = writtenNs;
    // The serial is copied because finish() may trim this very entry away.
    const quint64 serial = entry.serial;
    finish(entry);
    return serial;
}

void TrafficRecord::departed(quint64 serial, qint64 steadyNs)
{
    // A ticket for an exchange already closed or replaced is ignored.
    if (serial == 0 || serial != m_exchange.serial)
        return;
    m_exchange.departureNs = steadyNs;
    m_exchange.departureKnown = true;
    // If the reply completed before the drain answered, its times are recomputed from the new
    // departure. A completingSerial of 0 finds nothing, since serials start at 1.
    if (Entry *completing = find(m_exchange.completingSerial)) {
        setReplyTimes(*completing);
        changed(*completing, *completing);
    }
}

void TrafficRecord::setReplyTimes(Entry &entry) const
{
    entry.firstMs = double(m_exchange.firstNs - m_exchange.departureNs) / kNsPerMs;
    entry.endMs = double(m_exchange.endNs - m_exchange.departureNs) / kNsPerMs;
}

void TrafficRecord::recordReceived(QByteArrayView piece, const std::optional<QString> &status,
                                   qint64 arrivedNs)
{
    // How the line cuts what arrives into pieces is the system's affair: a piece larger than an
    // entry holds is kept whole in consecutive entries, and the status text its interpretation
    // wrote goes with its last part.
    while (piece.size() > kEntryBytesLimit) {
        // A 9000-byte piece becomes entries of 4096, 4096 and 808 bytes, with the status only on
        // the last.
        receivedPart(piece.first(kEntryBytesLimit), std::nullopt, arrivedNs);
        piece = piece.sliced(kEntryBytesLimit);
    }
    receivedPart(piece, status, arrivedNs);
}

void TrafficRecord::receivedPart(QByteArrayView part, const std::optional<QString> &status, qint64 arrivedNs)
{
    Entry &entry = append(EntryKind::Received);
    entry.bytes = part.toByteArray();
    if (status)
        entry.status = *status;
    // Pieces arriving with no open exchange are kept but belong to none.
    if (m_exchange.serial != 0) {
        entry.exchange = m_exchange.serial;
        entry.code = m_exchange.code;
        if (m_exchange.firstNs < 0)
            m_exchange.firstNs = arrivedNs;
        const bool ends = part.contains(protocol::kCR) || part.contains(protocol::kACK);
        // Only the first piece holding CR or ACK completes the exchange; later ones do not move
        // the end.
        if (m_exchange.endNs < 0 && ends) {
            m_exchange.endNs = arrivedNs;
            m_exchange.completingSerial = entry.serial;
            entry.completes = true;
            setReplyTimes(entry);
            // The sent frame may already have left the budget.
            if (Entry *sent = find(m_exchange.serial)) {
                sent->outcome = Outcome::Complete;
                changed(*sent, *sent);
            }
        }
    }
    finish(entry);
}

void TrafficRecord::waitEnded(bool noReply)
{
    if (noReply) {
        Entry &entry = append(EntryKind::NoReply);
        entry.status = QString::fromLatin1(kNoReplyMarker);
        // With no exchange open, this is 0.
        entry.exchange = m_exchange.serial;
        entry.code = m_exchange.code;
        finish(entry);
    }
    finishExchange();
}

void TrafficRecord::finishExchange()
{
    if (m_exchange.serial == 0)
        return;
    Outcome outcome = Outcome::Complete;
    std::optional<double> replyMs;
    // Outcomes: an end seen is Complete with a reply time; bytes without an end are Incomplete;
    // nothing at all is NoReply.
    if (m_exchange.endNs >= 0)
        replyMs = double(m_exchange.endNs - m_exchange.departureNs) / kNsPerMs;
    else
        outcome = m_exchange.firstNs >= 0 ? Outcome::Incomplete : Outcome::NoReply;
    if (outcome != Outcome::Complete) {
        // The frame and every entry after it that belongs to the exchange change their row.
        if (Entry *sent = find(m_exchange.serial)) {
            sent->outcome = outcome;
            // The range runs to the newest entry so the replies after the frame redraw too.
            changed(*sent, m_entries.back());
        }
    }
    m_statistics.add(m_exchange.code, outcome, replyMs);
    // Resetting makes a second call return early, so an exchange is counted once.
    m_exchange = Exchange{};
    Q_EMIT statisticsChanged();
}

void TrafficRecord::recordPortEvent(const QString &event)
{
    Entry &entry = append(EntryKind::Port);
    entry.source = event;
    finish(entry);
}

void TrafficRecord::clear()
{
    // The serial and dropped counters are kept, so serials go on rising after a clear.
    m_entries.clear();
    m_bytes = 0;
    m_exchange = Exchange{};
    m_statistics.clear();
    Q_EMIT cleared();
    Q_EMIT statisticsChanged();
}

void TrafficRecord::writeLog(const Entry &entry)
{
    if (!m_log)
        return;
    if (m_log->write(entry))
        return;
    const QString why = m_log->failure();
    // After the first failed write the log is off, so logFailed is said once.
    m_log.reset();
    Q_EMIT logFailed(why);
}

} // namespace orvel::monitor
