#pragma once

#include "monitor/recordexport.h"

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QTableView;
class QTabWidget;

namespace orvel::settings {
class SettingsStore;
}

namespace orvel::monitor {
class TrafficRecord;
}

namespace orvel::ui {

class HistoryFilter;
class ReplyFiguresModel;
class TrafficHistoryModel;

// The Traffic History window: every entry of the traffic record in a table that opens at
// its end and follows new rows unless the user has scrolled away, a filter, copy, export
// and clear, and the reply times per command code on a second page. Its size and column
// widths are kept in the settings store from one start to the next.
class TrafficHistory final : public QWidget
{
    Q_OBJECT

public:
    using ExportFormat = monitor::ExportFormat;

    // store: where the window's size and column widths are kept; null for nowhere.
    explicit TrafficHistory(monitor::TrafficRecord &record, settings::SettingsStore *store = nullptr,
                            QWidget *parent = nullptr);
    ~TrafficHistory() override;

    QTableView *historyView() const { return m_view; }
    QTableView *figuresView() const { return m_figuresView; }
    TrafficHistoryModel *historyModel() const { return m_model; }
    // The save dialog of an export while it is open, else null.
    QFileDialog *exportDialog() const { return m_exportDialog; }
    // The question Clear asks while it is open, else null.
    QMessageBox *clearQuestion() const;

    // The rows the filter lets through, header first, as the format writes them.
    QString exportText(ExportFormat format) const;
    bool exportTo(const QString &path, ExportFormat format);
    // The selected rows, tab-separated, one line each, as Ctrl+C puts them on the clipboard.
    QString selectedText() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildHistoryPage(QWidget *page);
    void buildFiguresPage(QWidget *page);
    void askExportFile(ExportFormat format);
    void askClear();
    void copySelection();
    void updateCounts();
    void restorePlace();
    void fitColumns();
    void keepPlace();

    monitor::TrafficRecord &m_record;
    settings::SettingsStore *m_store = nullptr;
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
    QPointer<QMessageBox> m_clearQuestion;
    bool m_follow = true;
    bool m_placed = false; // the columns have their widths: from the store, or fitted at the first showing
    QString m_keptSize;    // what the store holds, so that an unchanged place is not written again
    QString m_keptWidths;
};

// Ctrl+L in this window opens the Traffic History: the action to connect.
QAction *addTrafficHistoryShortcut(QWidget *window);
// A right-click on this display offers the Traffic History through the action.
void addTrafficHistoryMenu(QWidget *display, QAction *open);

} // namespace orvel::ui
