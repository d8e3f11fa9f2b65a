#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

class QAction;
class QCheckBox;

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTabWidget;

namespace orvel::monitor {
class TrafficRecord;
}

namespace orvel::ui {

class HistoryFilter;
class ReplyFiguresModel;
class TrafficHistoryModel;

// The Traffic History window: every entry of the traffic record in a table that follows
// new rows unless the user has scrolled away, a filter, copy, export and clear, and the
// reply times per command code on a second page.
class TrafficHistory final : public QWidget
{
    Q_OBJECT

public:
    enum class ExportFormat
    {
        Csv,
        Text, // tab-separated, as Ctrl+C copies
    };

    explicit TrafficHistory(monitor::TrafficRecord &record, QWidget *parent = nullptr);
    ~TrafficHistory() override;

    QTableView *historyView() const { return m_view; }
    QTableView *figuresView() const { return m_figuresView; }
    TrafficHistoryModel *historyModel() const { return m_model; }
    // The save dialog of an export while it is open, else null.
    QFileDialog *exportDialog() const { return m_exportDialog; }

    // The rows the filter lets through, header first, as the format writes them.
    QString exportText(ExportFormat format) const;
    bool exportTo(const QString &path, ExportFormat format);
    // The selected rows, tab-separated, one line each, as Ctrl+C puts them on the clipboard.
    QString selectedText() const;

private:
    void buildHistoryPage(QWidget *page);
    void buildFiguresPage(QWidget *page);
    void askExportFile(ExportFormat format);
    void copySelection();
    void updateCounts();

    monitor::TrafficRecord &m_record;
    TrafficHistoryModel *m_model = nullptr;
    HistoryFilter *m_filter = nullptr;
    ReplyFiguresModel *m_figures = nullptr;
    QTabWidget *m_tabs = nullptr;
    QLineEdit *m_filterText = nullptr;
    QCheckBox *m_onlyUnanswered = nullptr;
    QTableView *m_view = nullptr;
    QTableView *m_figuresView = nullptr;
    QLabel *m_counts = nullptr;
    QPointer<QFileDialog> m_exportDialog;
    bool m_follow = true;
};

// Ctrl+L in this window opens the Traffic History: the action to connect.
QAction *addTrafficHistoryShortcut(QWidget *window);
// A right-click on this display offers the Traffic History through the action.
void addTrafficHistoryMenu(QWidget *display, QAction *open);

} // namespace orvel::ui
