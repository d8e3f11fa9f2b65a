#pragma once

#include "monitor/replystatistics.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <vector>

namespace orvel::monitor {
class TrafficRecord;
struct Entry;
} // namespace orvel::monitor

namespace orvel::ui {

// The traffic record as rows. New entries are appended in batches (a fast line gives a
// thousand a second; one insertion per turn of the screen is plenty), entries the record
// drops leave from the top, and an exchange that becomes answered or empty changes its row.
class TrafficHistoryModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        Time,
        SincePrevious,
        Source,
        Direction,
        Tokens,
        Hex,
        ReplyTime,
        Status,
        ColumnCount,
    };
    enum Role
    {
        CodeRole = Qt::UserRole, // the command code of the exchange
        // A frame that had no reply or an incomplete one (no CR or ACK), the end of its empty
        // wait, and the pieces of an incomplete reply.
        UnansweredRole,
        SearchTextRole, // what the filter box looks in
    };
    static constexpr std::chrono::milliseconds kBatchInterval{50};

    explicit TrafficHistoryModel(monitor::TrafficRecord &record, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Shows every entry the record holds now, without waiting for the next batch.
    void catchUp();

private:
    void dropFromFront(int count);
    QString text(int row, int column) const;
    bool unansweredOrIncomplete(const monitor::Entry &entry) const;

    monitor::TrafficRecord &m_record;
    int m_rows = 0;    // record entries 0 .. m_rows-1 are rows
    int m_pending = 0; // entries after them, not yet rows
    QTimer m_batch;
};

// The filter box (text, command code) and "only unanswered or incomplete".
class HistoryFilter final : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setText(const QString &text);
    void setOnlyUnanswered(bool only);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString m_text;
    bool m_onlyUnanswered = false;
};

// Reply times per command code.
class ReplyFiguresModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        Code,
        Count,
        Complete,
        Incomplete,
        NoReply,
        Minimum,
        Median,
        P95,
        Maximum,
        ColumnCount,
    };
    static constexpr std::chrono::milliseconds kRefreshInterval{250};

    explicit ReplyFiguresModel(monitor::TrafficRecord &record, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void refresh();

private:
    monitor::TrafficRecord &m_record;
    std::vector<monitor::CodeFigures> m_rows;
    QTimer m_refresh;
};

} // namespace orvel::ui
