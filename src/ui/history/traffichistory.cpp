/*
 * Builds the Traffic History window: a filtered table over the traffic record with copy, export
 * and clear, and a second page of reply times per command code. The constructor creates the row
 * model, sets the HistoryFilter between it and the table, and reads the kept place from the store
 * before the window is shown. The first showing fits the columns only when the store gave no
 * widths, and every close writes the size and widths back. Copy and export map each shown row
 * through the filter back to its record entry and hand the line writer that entry together with
 * the one before it.
 */
#include "ui/history/traffichistory.h"

#include "settings/settingsstore.h"
#include "monitor/sessionlog.h"
#include "monitor/trafficrecord.h"
#include "ui/history/historymodel.h"
#include "ui/history/historyplace.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <array>

namespace orvel::ui {

namespace {

// Wide enough for every column of a usual exchange and a sender's name.
constexpr QSize kInitialSize(1080, 480);
constexpr auto kPlaceSection = "TrafficHistory";
constexpr auto kSizeKey = "Size";
constexpr auto kColumnsKey = "Columns";
// Source takes what the other columns leave, and keeps at least room for a sender's name.
constexpr auto kSourceSample = "Command44 Power Status";

// The columns of the history table: the name the store knows each by, and a text as wide
// as what the column usually shows (Source has none: it takes the rest of the width).
struct ColumnLook
{
    const char *key;
    const char *sample;
};

// Indexed by TrafficHistoryModel::Column, so the order must follow that enum; the static_assert
// below checks only the count. The keys are what keepPlace writes and restorePlace looks up, so
// renaming one forgets the width stored under the old name. fitColumns measures the samples.
constexpr ColumnLook kColumnLooks[] = {
    {"time", "00:00:00.000"},
    {"since", "+99999.9 ms"},
    {"source", nullptr},
    {"direction", "NOREPLY"},
    {"tokens", " P O W R ? ? ? ?  [CR] "},
    {"hex", "50 4F 57 52 3F 3F 3F 3F 0D"},
    {"reply", "999.9/999.9 ms"},
    {"status", " 1 2 3 4 Minute"},
};
static_assert(std::size(kColumnLooks) == TrafficHistoryModel::ColumnCount);

struct ExportChoice
{
    TrafficHistory::ExportFormat format;
    const char *name;
    const char *caption;
    const char *nameFilter;
    const char *suffix;
};

// askExportFile picks a row by its format; name becomes the button's object name, and suffix is
// both the dialog's default suffix and the ending of the suggested file name.
constexpr ExportChoice kExportChoices[] = {
    {TrafficHistory::ExportFormat::Csv, "ExportCsv", "Export &CSV...", "CSV files (*.csv)", "csv"},
    {TrafficHistory::ExportFormat::Text, "ExportText", "Export &text...", "Text files (*.txt)", "txt"},
};

// Common set-up for both tables: read-only, whole-row extended selection, no row headings, and a
// fixed row height of the font's height plus 6 pixels. The last column stretches here; the history
// page turns that off again and lets Source stretch instead.
QTableView *makeTable(QWidget *parent, const char *name, const char *accessibleName, const char *description)
{
    auto *view = new QTableView(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setAccessibleName(QString::fromLatin1(accessibleName));
    view->setAccessibleDescription(QString::fromLatin1(description));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTabKeyNavigation(false); // Tab leaves the table for the next control
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    // Every row one line high, so the view need not measure them.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setStretchLastSection(true);
    return view;
}

} // namespace

// Order matters: the models exist before buildHistoryPage connects to the filter and gives the
// table its model; restorePlace sets widths on m_view, so it follows the pages; updateCounts
// writes into m_counts, which the history page creates. Models and pages are children of the
// window and go with it.
TrafficHistory::TrafficHistory(monitor::TrafficRecord &record, settings::SettingsStore *store, QWidget *parent)
    : QWidget(parent, Qt::Window), m_record(record), m_store(store)
{
    setObjectName(QStringLiteral("TrafficHistory"));
    setWindowTitle(QStringLiteral("Traffic History"));
    setAccessibleName(windowTitle());
    setAccessibleDescription(QStringLiteral("Escape closes the window."));
    QSize initial = kInitialSize;
    // The initial 1080 by 480 is cut down to the primary screen's available area on a smaller
    // screen; with no primary screen it stays as it is.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        initial = initial.boundedTo(screen->availableSize());
    resize(initial);

    m_model = new TrafficHistoryModel(record, this);
    m_filter = new HistoryFilter(this);
    m_filter->setSourceModel(m_model);
    m_figures = new ReplyFiguresModel(record, this);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("Pages"));
    m_tabs->setAccessibleName(QStringLiteral("Traffic History pages"));
    auto *historyPage = new QWidget(m_tabs);
    buildHistoryPage(historyPage);
    m_tabs->addTab(historyPage, QStringLiteral("&History"));
    auto *figuresPage = new QWidget(m_tabs);
    buildFiguresPage(figuresPage);
    m_tabs->addTab(figuresPage, QStringLiteral("&Reply times"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    restorePlace();
    updateCounts();
    // A look at the history starts with what to look for.
    m_filterText->setFocus();
}

TrafficHistory::~TrafficHistory()
{
    // QWidget's destructor takes the pages, the table and the models down after this part of the
    // window is gone, and they still signal on the way (the table's scroll range shrinks as it goes):
    // nothing of that may reach a window that is no longer whole.
    for (QObject *child : findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);
}

QMessageBox *TrafficHistory::clearQuestion() const
{
    return m_clearQuestion;
}

void TrafficHistory::buildHistoryPage(QWidget *page)
{
    auto *filterLabel = new QLabel(QStringLiteral("&Filter:"), page);
    m_filterText = new QLineEdit(page);
    m_filterText->setObjectName(QStringLiteral("FilterText"));
    m_filterText->setAccessibleName(QStringLiteral("Filter"));
    m_filterText->setAccessibleDescription(QStringLiteral(
        "Shows only the rows that hold this text: a command code, a source, hex or status text"));
    m_filterText->setPlaceholderText(QStringLiteral("command code, source, hex or status text"));
    m_filterText->setClearButtonEnabled(true);
    filterLabel->setBuddy(m_filterText);
    // Each keystroke refilters the table at once.
    connect(m_filterText, &QLineEdit::textChanged, m_filter, &HistoryFilter::setText);

    m_onlyUnanswered = new QCheckBox(QStringLiteral("Only &unanswered or incomplete"), page);
    m_onlyUnanswered->setObjectName(QStringLiteral("OnlyUnanswered"));
    m_onlyUnanswered->setAccessibleDescription(
        QStringLiteral("Shows only the frames that had no reply or one without its CR, the ends of their "
                       "reply waits and the pieces of the incomplete replies"));
    connect(m_onlyUnanswered, &QCheckBox::toggled, m_filter, &HistoryFilter::setOnlyUnanswered);

    m_view = makeTable(page, "HistoryTable", "Traffic history",
                       "One row per frame sent, piece received, reply wait that ended empty and port event");
    m_view->setModel(m_filter);
    // Source takes what the other columns leave; the others keep the widths they are given.
    QHeaderView *header = m_view->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(TrafficHistoryModel::Source, QHeaderView::Stretch);
    header->setMinimumSectionSize(HistoryPlace::kMinimumWidth);

    // Follow new rows while the view is at its end; a user who scrolled up stays where he is,
    // and is followed again once back at the end. The range grows with new rows (and with a
    // first layout of rows that were there before the window): the view goes along when following.
    QScrollBar *bar = m_view->verticalScrollBar();
    // m_follow holds whether the scroll bar is at its end. When new rows raise the maximum while
    // following, the value is moved to the new end: at 500 of 500, rows arriving make the maximum
    // 520, the value is set to 520, and the resulting valueChanged (520 >= 520) keeps following
    // on. A user who scrolls up makes value < maximum, so following stops until they are back at
    // the end.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { m_follow = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_follow && bar->value() != maximum)
            bar->setValue(maximum);
    });
    // Any of these can change how many rows the filter lets through, so each one redraws the
    // counts label.
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, &TrafficHistory::updateCounts);
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &TrafficHistory::updateCounts);
    connect(m_filter, &QAbstractItemModel::modelReset, this, &TrafficHistory::updateCounts);
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, &TrafficHistory::updateCounts);

    // The widget shortcut context makes Ctrl+C copy rows only while the table has the focus,
    // leaving the filter box its own copy. With ActionsContextMenu the same action is also the
    // table's right-click menu.
    auto *copy = new QAction(QStringLiteral("&Copy"), m_view);
    copy->setObjectName(QStringLiteral("CopyRows"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &TrafficHistory::copySelection);
    m_view->addAction(copy);
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto *buttons = new QHBoxLayout;
    m_counts = new QLabel(page);
    m_counts->setObjectName(QStringLiteral("Counts"));
    m_counts->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The label's text can be selected, so the figures and the session log path can be copied from
    // it.
    m_counts->setFocusPolicy(Qt::TabFocus); // a screen reader user reaches the figures by Tab
    buttons->addWidget(m_counts, 1);
    for (const ExportChoice &choice : kExportChoices) {
        auto *button = new QPushButton(QString::fromLatin1(choice.caption), page);
        button->setObjectName(QString::fromLatin1(choice.name));
        button->setAutoDefault(false);
        const ExportFormat format = choice.format;
        connect(button, &QPushButton::clicked, this, [this, format] { askExportFile(format); });
        buttons->addWidget(button);
    }
    // No mnemonic: Alt+L lies beside the Ctrl+L that opens this window, and what Clear empties
    // cannot be had back. It asks first.
    auto *clear = new QPushButton(QStringLiteral("Clear..."), page);
    clear->setObjectName(QStringLiteral("Clear"));
    clear->setAccessibleDescription(QStringLiteral(
        "Asks, then empties the history and the reply times; the session log keeps its lines"));
    clear->setAutoDefault(false);
    connect(clear, &QPushButton::clicked, this, &TrafficHistory::askClear);
    buttons->addWidget(clear);

    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(m_filterText, 1);
    filterRow->addWidget(m_onlyUnanswered);

    auto *layout = new QVBoxLayout(page);
    layout->addLayout(filterRow);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);
    // Filter box, then the check box, then the table; Tab leaves the table again because makeTable
    // turns off tab key navigation inside it.
    setTabOrder(m_filterText, m_onlyUnanswered);
    setTabOrder(m_onlyUnanswered, m_view);
}

void TrafficHistory::buildFiguresPage(QWidget *page)
{
    // Shares the history table's set-up; its model refreshes itself from the record and is not
    // filtered.
    m_figuresView = makeTable(page, "ReplyTimesTable", "Reply times per command code",
                              "For each command code: frames sent; replies complete, incomplete (no CR or "
                              "ACK) and missing; and the time from the last byte sent to the reply's end: "
                              "minimum, median, 95th percentile and maximum");
    m_figuresView->setModel(m_figures);
    auto *note =
        new QLabel(QStringLiteral("A complete reply ends with its CR or ACK; an incomplete one brought "
                                  "something, but no CR or ACK, before the next frame or the end of "
                                  "the reply wait. Times run from the last byte of the frame leaving "
                                  "the port to the reply's CR or ACK. Median and 95th percentile "
                                  "cover the newest %1 replies of each code.")
                       .arg(monitor::ReplyStatistics::kSamplesPerCode),
                   page);
    note->setObjectName(QStringLiteral("ReplyTimesNote"));
    note->setWordWrap(true);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(m_figuresView, 1);
    layout->addWidget(note);
}

// Only plain Escape closes; Escape with a modifier, and every other key, go to QWidget's own
// handling.
void TrafficHistory::keyPressEvent(QKeyEvent *event)
{
    // Escape leaves the window, as it leaves the Command List.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// fitColumns needs the viewport's real width, which is known only once the window is shown.
// Columns are therefore fitted on the first showing only, and not at all when restorePlace already
// found stored widths, so later showings keep what the user set.
void TrafficHistory::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_placed) {
        fitColumns();
        m_placed = true;
    }
    // Opened, or opened again after new rows came: at the end, unless the user had scrolled away.
    if (m_follow)
        m_view->scrollToBottom();
}

// Runs on every close, Escape included, so the place is kept even when the window is only hidden
// and opened again later.
void TrafficHistory::closeEvent(QCloseEvent *event)
{
    keepPlace();
    QWidget::closeEvent(event);
}

// The raw texts are kept in m_keptSize and m_keptWidths so keepPlace can leave unchanged texts
// unwritten. A stored 2000 by 1200 on a screen with 1920 by 1040 available becomes 1920 by 1040;
// it is then raised back to the minimum size in case the screen is smaller still. Source never
// gets a stored width because it stretches.
void TrafficHistory::restorePlace()
{
    if (!m_store)
        return;
    const QString section = QString::fromLatin1(kPlaceSection);
    m_keptSize = m_store->readText(section, QString::fromLatin1(kSizeKey), QString());
    m_keptWidths = m_store->readText(section, QString::fromLatin1(kColumnsKey), QString());
    if (const std::optional<QSize> size = sizeFromText(m_keptSize)) {
        QSize fitting = *size;
        // A size kept on a larger screen is brought within this one.
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            fitting = fitting.boundedTo(screen->availableSize());
        resize(fitting.expandedTo(HistoryPlace::kMinimumSize));
    }
    const std::map<QString, int> widths = widthsFromText(m_keptWidths);
    bool any = false;
    for (int column = 0; column < TrafficHistoryModel::ColumnCount; ++column) {
        const auto found = widths.find(QString::fromLatin1(kColumnLooks[column].key));
        if (column == TrafficHistoryModel::Source || found == widths.end())
            continue;
        m_view->setColumnWidth(column, found->second);
        any = true;
    }
    // When at least one width came from the store, showEvent skips fitColumns; columns the store
    // did not name keep the header's default width.
    m_placed = any;
}

// Each column other than Source gets the largest of its heading's hint, its sample text plus
// padding, and the rows laid out now. Room is the viewport width less what Source's sample needs.
// While the total exceeds the room, the widest column gives up at most a quarter of its width plus
// one pixel. Example: a total of 900, room 800 and widest 200 give an excess of min(100, 51) = 51,
// so that column becomes 149 and the total 849, then the next round follows.
void TrafficHistory::fitColumns()
{
    // Each column as wide as its heading, what it usually shows and what the rows on view
    // show now; Source takes the rest. When that does not fit the window, the widest columns
    // give up their excess first.
    const QFontMetrics metrics = m_view->fontMetrics();
    // A cell's text keeps the focus frame's margin and one pixel on each side; two more to spare.
    const int padding =
        2 * (m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1) + 2;
    QHeaderView *header = m_view->horizontalHeader();
    std::array<int, TrafficHistoryModel::ColumnCount> widths{};
    int total = 0;
    for (int column = 0; column < TrafficHistoryModel::ColumnCount; ++column) {
        if (column == TrafficHistoryModel::Source)
            continue;
        int width = header->sectionSizeHint(column);
        width = std::max(width, metrics.horizontalAdvance(QString::fromLatin1(kColumnLooks[column].sample)) +
                                    padding);
        // QTableView declares sizeHintForColumn protected, while QAbstractItemView's is public;
        // the cast reaches the public name, and virtual dispatch still runs QTableView's version.
        width = std::max(width, static_cast<const QAbstractItemView *>(m_view)->sizeHintForColumn(column));
        widths[std::size_t(column)] = width;
        total += width;
    }
    const int room =
        m_view->viewport()->width() - metrics.horizontalAdvance(QString::fromLatin1(kSourceSample)) - padding;
    // Ends when the columns fit or when the widest would drop below four times the minimum section
    // width (64 pixels), so a narrow window leaves the columns wider than the room rather than
    // squeezing them further. Each round either lowers the total by at least one pixel or breaks.
    while (total > room) {
        auto widest = std::max_element(widths.begin(), widths.end());
        const int excess = std::min(total - room, *widest / 4 + 1);
        if (*widest - excess < header->minimumSectionSize() * 4)
            break;
        *widest -= excess;
        total -= excess;
    }
    for (int column = 0; column < TrafficHistoryModel::ColumnCount; ++column) {
        if (column != TrafficHistoryModel::Source)
            m_view->setColumnWidth(column, widths[std::size_t(column)]);
    }
}

// Source is left out, matching restorePlace. A maximised or full-screen window keeps its normal
// size, so the next start opens at the size it had before maximising rather than at screen size.
void TrafficHistory::keepPlace()
{
    if (!m_store)
        return;
    std::map<QString, int> widths;
    for (int column = 0; column < TrafficHistoryModel::ColumnCount; ++column) {
        if (column != TrafficHistoryModel::Source)
            widths[QString::fromLatin1(kColumnLooks[column].key)] = m_view->columnWidth(column);
    }
    const QString section = QString::fromLatin1(kPlaceSection);
    const QString size = sizeToText(isMaximized() || isFullScreen() ? normalGeometry().size() : this->size());
    const QString columns = widthsToText(widths);
    // Nothing is written when nothing changed; a store that cannot be written costs only the place.
    if (size != m_keptSize && m_store->writeText(section, QString::fromLatin1(kSizeKey), size))
        m_keptSize = size;
    if (columns != m_keptWidths && m_store->writeText(section, QString::fromLatin1(kColumnsKey), columns))
        m_keptWidths = columns;
}

// Shows filtered rows against all rows, for example "12 of 340 rows shown, 5 older entries
// dropped; no session log". The dropped part appears only when the record reports dropped entries.
void TrafficHistory::updateCounts()
{
    QString counts = QStringLiteral("%1 of %2 rows shown").arg(m_filter->rowCount()).arg(m_model->rowCount());
    if (m_record.droppedCount() > 0)
        counts += QStringLiteral(", %1 older entries dropped").arg(m_record.droppedCount());
    if (const monitor::SessionLog *log = m_record.log())
        counts += QStringLiteral("; session log: %1").arg(log->currentPath());
    else
        counts += QStringLiteral("; no session log");
    m_counts->setText(counts);
    m_counts->setAccessibleName(counts);
}

QString TrafficHistory::selectedText() const
{
    // selectedRows comes in the order the rows were selected; sorting by row number puts the lines
    // in table order.
    QModelIndexList rows = m_view->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QString text;
    const QString end = monitor::exportLineEnd(ExportFormat::Text);
    for (const QModelIndex &row : rows) {
        // The source row is used directly as the record index, which holds because the model's
        // rows are record entries from 0 upwards. The previous entry is the one before it in the
        // record, whether or not the filter shows it.
        const std::size_t index = std::size_t(m_filter->mapToSource(row).row());
        const monitor::Entry *previous = index > 0 ? &m_record.at(index - 1) : nullptr;
        text += monitor::exportLine(ExportFormat::Text, m_record.at(index), previous) + end;
    }
    return text;
}

void TrafficHistory::copySelection()
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

QString TrafficHistory::exportText(ExportFormat format) const
{
    // Pulls in entries still waiting for the next batch, so an export includes everything the
    // record holds right now.
    m_model->catchUp();
    const QString end = monitor::exportLineEnd(format);
    QString text = monitor::exportHeader(format) + end;
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        const std::size_t index = std::size_t(m_filter->mapToSource(m_filter->index(row, 0)).row());
        const monitor::Entry *previous = index > 0 ? &m_record.at(index - 1) : nullptr;
        text += monitor::exportLine(format, m_record.at(index), previous) + end;
    }
    return text;
}

// QSaveFile writes to a temporary file and replaces the target only on commit; a short write
// cancels, leaving any existing file at path as it was. False comes back on a failed open, a short
// write or a failed commit.
bool TrafficHistory::exportTo(const QString &path, ExportFormat format)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = exportText(format).toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void TrafficHistory::askExportFile(ExportFormat format)
{
    // Falls back to the first choice when no row matches the format.
    const ExportChoice *choice = &kExportChoices[0];
    for (const ExportChoice &row : kExportChoices) {
        if (row.format == format)
            choice = &row;
    }
    // A dialog still open from an earlier click is deleted, so only one exists; once it has
    // closed, WA_DeleteOnClose has deleted it and the QPointer reads null, so nothing is deleted
    // twice.
    delete m_exportDialog;
    m_exportDialog = new QFileDialog(this, QStringLiteral("Export Traffic History"));
    m_exportDialog->setObjectName(QStringLiteral("ExportDialog"));
    m_exportDialog->setAttribute(Qt::WA_DeleteOnClose);
    m_exportDialog->setAcceptMode(QFileDialog::AcceptSave);
    m_exportDialog->setNameFilter(QString::fromLatin1(choice->nameFilter));
    m_exportDialog->setDefaultSuffix(QString::fromLatin1(choice->suffix));
    m_exportDialog->selectFile(QStringLiteral("traffic-history.%1").arg(QLatin1String(choice->suffix)));
    // open() does not block; the export happens when a file is chosen. A failure is shown in the
    // counts label until the next updateCounts overwrites it.
    connect(m_exportDialog, &QFileDialog::fileSelected, this, [this, format](const QString &path) {
        if (!exportTo(path, format))
            m_counts->setText(QStringLiteral("%1 could not be written").arg(path));
    });
    m_exportDialog->open();
}

void TrafficHistory::askClear()
{
    // Same pattern as the export dialog: a question still open is replaced, and a closed one has
    // already deleted itself.
    delete m_clearQuestion;
    m_clearQuestion = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Clear Traffic History"),
        QStringLiteral("Clear the %1 rows of the history and the reply times?").arg(m_model->rowCount()),
        QMessageBox::NoButton, this);
    m_clearQuestion->setObjectName(QStringLiteral("ClearQuestion"));
    m_clearQuestion->setInformativeText(
        QStringLiteral("They cannot be had back. The session log keeps its lines."));
    m_clearQuestion->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *clear = m_clearQuestion->addButton(QStringLiteral("Clear"), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("ClearConfirm"));
    QPushButton *keep = m_clearQuestion->addButton(QMessageBox::Cancel);
    // Return and Escape both keep the rows: only a deliberate Clear empties them.
    m_clearQuestion->setDefaultButton(keep);
    m_clearQuestion->setEscapeButton(keep);
    // Only the Clear button is connected; Cancel, Return, Escape and closing the box all leave the
    // record untouched.
    connect(clear, &QPushButton::clicked, &m_record, &monitor::TrafficRecord::clear);
    m_clearQuestion->open();
}

// With the window shortcut context, Ctrl+L works anywhere in that window while it is active. The
// caller connects the returned action's triggered signal to whatever opens the history.
QAction *addTrafficHistoryShortcut(QWidget *window)
{
    auto *open = new QAction(QStringLiteral("Traffic &History..."), window);
    open->setObjectName(QStringLiteral("OpenTrafficHistory"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    open->setShortcutContext(Qt::WindowShortcut);
    window->addAction(open);
    return open;
}

void addTrafficHistoryMenu(QWidget *display, QAction *open)
{
    // With ActionsContextMenu, the display's right-click menu lists its actions, this one among
    // them, in place of any other context menu it had.
    display->addAction(open);
    display->setContextMenuPolicy(Qt::ActionsContextMenu);
}

} // namespace orvel::ui
