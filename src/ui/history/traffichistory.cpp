#include "ui/history/traffichistory.h"

#include "monitor/sessionlog.h"
#include "monitor/trafficrecord.h"
#include "ui/history/historymodel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace orvel::ui {

namespace {

constexpr QSize kInitialSize(1000, 480);

struct ExportChoice
{
    TrafficHistory::ExportFormat format;
    const char *name;
    const char *caption;
    const char *nameFilter;
    const char *suffix;
};

constexpr ExportChoice kExportChoices[] = {
    {TrafficHistory::ExportFormat::Csv, "ExportCsv", "Export &CSV...", "CSV files (*.csv)", "csv"},
    {TrafficHistory::ExportFormat::Text, "ExportText", "Export &text...", "Text files (*.txt)", "txt"},
};

// A CSV field: quoted when it holds a comma, a quote, a line break or leading or trailing spaces.
QString csvField(const QString &text)
{
    const bool quote = text.contains(u',') || text.contains(u'"') || text.contains(u'\n') ||
                       text.contains(u'\r') || text.startsWith(u' ') || text.endsWith(u' ');
    if (!quote)
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString rowText(const QAbstractItemModel &model, int row, TrafficHistory::ExportFormat format)
{
    QStringList fields;
    for (int column = 0; column < model.columnCount(); ++column) {
        const QString text = model.index(row, column).data().toString();
        fields << (format == TrafficHistory::ExportFormat::Csv ? csvField(text) : text);
    }
    return fields.join(format == TrafficHistory::ExportFormat::Csv ? u',' : u'\t');
}

QString headerText(const QAbstractItemModel &model, TrafficHistory::ExportFormat format)
{
    QStringList fields;
    for (int column = 0; column < model.columnCount(); ++column)
        fields << model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    return fields.join(format == TrafficHistory::ExportFormat::Csv ? u',' : u'\t');
}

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

TrafficHistory::TrafficHistory(monitor::TrafficRecord &record, QWidget *parent)
    : QWidget(parent, Qt::Window), m_record(record)
{
    setObjectName(QStringLiteral("TrafficHistory"));
    setWindowTitle(QStringLiteral("Traffic History"));
    setAccessibleName(windowTitle());
    resize(kInitialSize);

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
    updateCounts();
}

TrafficHistory::~TrafficHistory() = default;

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
    connect(m_filterText, &QLineEdit::textChanged, m_filter, &HistoryFilter::setText);

    m_onlyUnanswered = new QCheckBox(QStringLiteral("Only &unanswered"), page);
    m_onlyUnanswered->setObjectName(QStringLiteral("OnlyUnanswered"));
    m_onlyUnanswered->setAccessibleDescription(
        QStringLiteral("Shows only the frames that had no reply, and the ends of their reply waits"));
    connect(m_onlyUnanswered, &QCheckBox::toggled, m_filter, &HistoryFilter::setOnlyUnanswered);

    m_view = makeTable(page, "HistoryTable", "Traffic history",
                       "One row per frame sent, piece received, reply wait that ended empty and port event");
    m_view->setModel(m_filter);
    const int columnWidths[] = {190, 90, 170, 70, 230, 200, 110};
    for (int column = 0; column < int(std::size(columnWidths)); ++column)
        m_view->setColumnWidth(column, columnWidths[column]);

    // Follow new rows while the view is at its end; a user who scrolled up stays where he is.
    connect(m_filter, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar *bar = m_view->verticalScrollBar();
        m_follow = bar->value() == bar->maximum();
    });
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_follow)
            m_view->scrollToBottom();
        updateCounts();
    });
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &TrafficHistory::updateCounts);
    connect(m_filter, &QAbstractItemModel::modelReset, this, &TrafficHistory::updateCounts);
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, &TrafficHistory::updateCounts);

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
    auto *clear = new QPushButton(QStringLiteral("C&lear"), page);
    clear->setObjectName(QStringLiteral("Clear"));
    clear->setAccessibleDescription(
        QStringLiteral("Empties the history and the reply times; the session log keeps its lines"));
    clear->setAutoDefault(false);
    connect(clear, &QPushButton::clicked, &m_record, &monitor::TrafficRecord::clear);
    buttons->addWidget(clear);

    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(m_filterText, 1);
    filterRow->addWidget(m_onlyUnanswered);

    auto *layout = new QVBoxLayout(page);
    layout->addLayout(filterRow);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);
    setTabOrder(m_filterText, m_onlyUnanswered);
    setTabOrder(m_onlyUnanswered, m_view);
}

void TrafficHistory::buildFiguresPage(QWidget *page)
{
    m_figuresView = makeTable(page, "ReplyTimesTable", "Reply times per command code",
                              "For each command code: frames sent, answered, without a reply, and the time "
                              "from the last byte sent to the reply's end: minimum, median, 95th percentile "
                              "and maximum");
    m_figuresView->setModel(m_figures);
    auto *note =
        new QLabel(QStringLiteral("Times run from the last byte of the frame leaving the port to the "
                                  "reply's CR or ACK. Median and 95th percentile cover the newest "
                                  "%1 replies of each code.")
                       .arg(monitor::ReplyStatistics::kSamplesPerCode),
                   page);
    note->setObjectName(QStringLiteral("ReplyTimesNote"));
    note->setWordWrap(true);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(m_figuresView, 1);
    layout->addWidget(note);
}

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
    QModelIndexList rows = m_view->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QString text;
    for (const QModelIndex &row : rows)
        text += rowText(*m_filter, row.row(), ExportFormat::Text) + u'\n';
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
    m_model->catchUp();
    QString text = headerText(*m_filter, format) + u'\n';
    for (int row = 0; row < m_filter->rowCount(); ++row)
        text += rowText(*m_filter, row, format) + u'\n';
    return text;
}

bool TrafficHistory::exportTo(const QString &path, ExportFormat format)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(exportText(format).toUtf8());
    return file.commit();
}

void TrafficHistory::askExportFile(ExportFormat format)
{
    const ExportChoice *choice = &kExportChoices[0];
    for (const ExportChoice &row : kExportChoices) {
        if (row.format == format)
            choice = &row;
    }
    delete m_exportDialog;
    m_exportDialog = new QFileDialog(this, QStringLiteral("Export Traffic History"));
    m_exportDialog->setObjectName(QStringLiteral("ExportDialog"));
    m_exportDialog->setAttribute(Qt::WA_DeleteOnClose);
    m_exportDialog->setAcceptMode(QFileDialog::AcceptSave);
    m_exportDialog->setNameFilter(QString::fromLatin1(choice->nameFilter));
    m_exportDialog->setDefaultSuffix(QString::fromLatin1(choice->suffix));
    m_exportDialog->selectFile(QStringLiteral("traffic-history.%1").arg(QLatin1String(choice->suffix)));
    connect(m_exportDialog, &QFileDialog::fileSelected, this, [this, format](const QString &path) {
        if (!exportTo(path, format))
            m_counts->setText(QStringLiteral("%1 could not be written").arg(path));
    });
    m_exportDialog->open();
}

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
    display->addAction(open);
    display->setContextMenuPolicy(Qt::ActionsContextMenu);
}

} // namespace orvel::ui
