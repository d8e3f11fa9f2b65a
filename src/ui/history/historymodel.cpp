/*
 * Two table models and a filter proxy, all built over one TrafficRecord. TrafficHistoryModel shows
 * one row per record entry, but its rows trail the record. Appended entries are counted in
 * m_pending and inserted together when a single-shot timer fires, while the drop, change and clear
 * signals adjust the rows and the pending count directly. HistoryFilter sits over the history
 * model and hides rows using its UnansweredRole and SearchTextRole. ReplyFiguresModel mirrors the
 * record's per-code statistics and rebuilds them at most once per refresh interval.
 */
#include "ui/history/historymodel.h"

#include "monitor/recordexport.h"
#include "monitor/trafficrecord.h"

namespace orvel::ui {

namespace {

constexpr const char *kHistoryHeaders[] = {
    "Time", "Since previous", "Source", "Direction", "Tokens", "Hex", "Reply first/end", "Status",
};
// Ties the header count to the column enum, so adding a column without a header, or a header
// without a column, fails to compile.
static_assert(std::size(kHistoryHeaders) == TrafficHistoryModel::ColumnCount);

constexpr const char *kFiguresHeaders[] = {
    "Command code", "Count",  "Complete",        "Incomplete", "No reply",
    "Minimum",      "Median", "95th percentile", "Maximum",
};
static_assert(std::size(kFiguresHeaders) == ReplyFiguresModel::ColumnCount);

// One decimal place, for example 12.345 becomes "12.3 ms".
QString milliseconds(double ms)
{
    return QStringLiteral("%1 ms").arg(ms, 0, 'f', 1);
}

QString milliseconds(const std::optional<double> &ms)
{
    // An absent figure gives an empty cell rather than "0.0 ms".
    return ms ? milliseconds(*ms) : QString();
}

} // namespace

TrafficHistoryModel::TrafficHistoryModel(monitor::TrafficRecord &record, QObject *parent)
    : QAbstractTableModel(parent), m_record(record), m_pending(int(record.size()))
{
    m_batch.setSingleShot(true);
    m_batch.setInterval(kBatchInterval);
    connect(&m_batch, &QTimer::timeout, this, &TrafficHistoryModel::catchUp);
    // Each append only bumps the count. The timer is started only when idle and is not restarted,
    // so a burst of appends within kBatchInterval of the first becomes a single row insertion.
    connect(&m_record, &monitor::TrafficRecord::appended, this, [this] {
        ++m_pending;
        if (!m_batch.isActive())
            m_batch.start();
    });
    connect(&m_record, &monitor::TrafficRecord::droppedFromFront, this, &TrafficHistoryModel::dropFromFront);
    connect(&m_record, &monitor::TrafficRecord::entriesChanged, this,
            [this](std::size_t first, std::size_t last) {
                // Entries that are still pending are not rows yet and need no signal. The range is
                // clamped to the last row: with 10 rows, a change to 8..12 signals rows 8..9.
                if (first >= std::size_t(m_rows))
                    return;
                last = std::min(last, std::size_t(m_rows) - 1);
                Q_EMIT dataChanged(this->index(int(first), 0), this->index(int(last), ColumnCount - 1));
            });
    // A clear forgets the pending entries as well as the rows.
    connect(&m_record, &monitor::TrafficRecord::cleared, this, [this] {
        beginResetModel();
        m_rows = 0;
        m_pending = 0;
        endResetModel();
    });
    catchUp();
}

void TrafficHistoryModel::catchUp()
{
    // Stops the timer when this is called directly, so the batch just inserted is not followed by
    // an empty timeout.
    m_batch.stop();
    if (m_pending <= 0)
        return;
    // With 10 rows and 3 pending, this inserts rows 10..12, leaving 13 rows.
    beginInsertRows({}, m_rows, m_rows + m_pending - 1);
    m_rows += m_pending;
    m_pending = 0;
    endInsertRows();
}

// Keeps m_rows + m_pending in step with the record's size. For example, with 4 rows, 2 pending and
// 5 dropped, rows 0..3 are removed and m_pending falls from 2 to 1.
void TrafficHistoryModel::dropFromFront(int count)
{
    // The record has dropped its oldest entries: those that are rows leave from the
    // top; the rest had not been shown yet.
    const int shown = std::min(count, m_rows);
    if (shown > 0) {
        beginRemoveRows({}, 0, shown - 1);
        m_rows -= shown;
        endRemoveRows();
    }
    m_pending -= count - shown;
}

int TrafficHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TrafficHistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TrafficHistoryModel::text(int row, int column) const
{
    // The row number indexes the record directly, because rows are always the record's oldest
    // entries.
    const monitor::Entry &entry = m_record.at(std::size_t(row));
    switch (column) {
    case Time:
        return monitor::timeOfDayText(entry);
    case SincePrevious:
        // The first row has no earlier entry, including after older entries are dropped. Later
        // rows show the gap from the previous entry, such as "+12 ms".
        if (row == 0)
            return {};
        return u'+' + monitor::sinceText(entry, m_record.at(std::size_t(row) - 1)) + QStringLiteral(" ms");
    case Source:
        return entry.source;
    case Direction:
        return monitor::kindText(entry.kind);
    case Tokens:
        return monitor::tokensText(entry);
    case Hex:
        return monitor::hexText(entry);
    case ReplyTime: {
        const QString reply = monitor::replyText(entry);
        return reply.isEmpty() ? reply : reply + QStringLiteral(" ms");
    }
    case Status:
        return monitor::statusText(entry);
    default:
        return {};
    }
}

bool TrafficHistoryModel::unansweredOrIncomplete(const monitor::Entry &entry) const
{
    // A NoReply entry is always flagged. A sent entry is flagged when its outcome is NoReply or
    // Incomplete. Port entries are never flagged.
    switch (entry.kind) {
    case monitor::EntryKind::NoReply:
        return true;
    case monitor::EntryKind::Sent:
        return entry.outcome == monitor::Outcome::NoReply || entry.outcome == monitor::Outcome::Incomplete;
    case monitor::EntryKind::Received:
        // The pieces of a reply that never ended, to show what came instead.
        if (const monitor::Entry *sent = m_record.bySerial(entry.exchange))
            return sent->outcome == monitor::Outcome::Incomplete;
        // A received entry whose exchange finds no sent entry in the record is not flagged.
        return false;
    case monitor::EntryKind::Port:
        break;
    }
    return false;
}

QVariant TrafficHistoryModel::data(const QModelIndex &index, int role) const
{
    // Entries that are still pending are never served, even though the record already holds them.
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    const monitor::Entry &entry = m_record.at(std::size_t(index.row()));
    switch (role) {
    case Qt::ToolTipRole:
        // The table shows the time of day; the date and the offset from UTC are a look away.
        if (index.column() == Time)
            return monitor::timeText(entry);
        return text(index.row(), index.column());
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return text(index.row(), index.column());
    case CodeRole:
        return entry.code;
    case UnansweredRole:
        return unansweredOrIncomplete(entry);
    // Holds the code, then the text of each column from Source onward, then the raw bytes read as
    // Latin-1, all joined by tabs. Time and Since previous are left out of the search.
    case SearchTextRole: {
        QString all = entry.code;
        for (int column = Source; column < ColumnCount; ++column)
            all += u'\t' + text(index.row(), column);
        return all + u'\t' + QString::fromLatin1(entry.bytes);
    }
    default:
        return {};
    }
}

QVariant TrafficHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers, and any section outside the columns, fall back to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QString::fromLatin1(kHistoryHeaders[section]);
    return {};
}

void HistoryFilter::setText(const QString &text)
{
    // Surrounding spaces never count toward a match. invalidateFilter() reruns filterAcceptsRow()
    // for every source row.
    m_text = text.trimmed();
    invalidateFilter();
}

void HistoryFilter::setOnlyUnanswered(bool only)
{
    m_onlyUnanswered = only;
    invalidateFilter();
}

bool HistoryFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    // A row must pass both tests, the unanswered one first. An empty text matches every row;
    // otherwise the match is a case-insensitive substring.
    if (m_onlyUnanswered && !index.data(TrafficHistoryModel::UnansweredRole).toBool())
        return false;
    if (m_text.isEmpty())
        return true;
    return index.data(TrafficHistoryModel::SearchTextRole).toString().contains(m_text, Qt::CaseInsensitive);
}

ReplyFiguresModel::ReplyFiguresModel(monitor::TrafficRecord &record, QObject *parent)
    : QAbstractTableModel(parent), m_record(record)
{
    // Figures are worked out at most four times a second, however fast exchanges end.
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshInterval);
    connect(&m_refresh, &QTimer::timeout, this, &ReplyFiguresModel::refresh);
    connect(&m_record, &monitor::TrafficRecord::statisticsChanged, this, [this] {
        if (!m_refresh.isActive())
            m_refresh.start();
    });
    refresh();
}

void ReplyFiguresModel::refresh()
{
    m_refresh.stop();
    std::vector<monitor::CodeFigures> rows = m_record.statistics().figures();
    // std::equal with both ranges also compares their lengths. Old codes [A,B] against new
    // [A,B,C], or the same codes in a different order, cause a full reset. The same codes in the
    // same order only signal new values.
    const bool sameCodes = std::equal(rows.begin(), rows.end(), m_rows.begin(), m_rows.end(),
                                      [](const auto &a, const auto &b) { return a.code == b.code; });
    if (!sameCodes) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    m_rows = std::move(rows);
    // With no rows, index(-1, …) would be invalid, so nothing is signalled.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1));
}

int ReplyFiguresModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ReplyFiguresModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ReplyFiguresModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || std::size_t(index.row()) >= m_rows.size())
        return {};
    // Every column except Code is right-aligned, so numbers line up.
    if (role == Qt::TextAlignmentRole && index.column() != Code)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // The display, accessible and tooltip roles all get the same text.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
        return {};
    const monitor::CodeFigures &row = m_rows[std::size_t(index.row())];
    switch (index.column()) {
    case Code:
        return row.code;
    case Count:
        return QString::number(row.count);
    case Complete:
        return QString::number(row.complete);
    case Incomplete:
        return QString::number(row.incomplete);
    case NoReply:
        return QString::number(row.noReply);
    case Minimum:
        return milliseconds(row.minimumMs);
    case Median:
        return milliseconds(row.medianMs);
    case P95:
        return milliseconds(row.p95Ms);
    case Maximum:
        return milliseconds(row.maximumMs);
    default:
        return {};
    }
}

QVariant ReplyFiguresModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QString::fromLatin1(kFiguresHeaders[section]);
    return {};
}

} // namespace orvel::ui
