/*
 * Tests the traffic history window against a TrafficRecord that each test writes to directly. init
 * gives every test a fresh record named COM1 with a shown window over it, and cleanup destroys the
 * window before the record it was built on. fill() writes one fixed exchange whose rows, filters,
 * copies, exports and per-code figures the checks compare against. Some tests call cleanup
 * themselves to rebuild the pair in another order, with entries already present or with a settings
 * store. Those tests reset the window before the store they lent it leaves scope. Entries reach
 * the model in timed batches: checks either call catchUp or wait with QTRY.
 */
#include "monitor/trafficrecord.h"
#include "panelfixture.h"
#include "store.h"
#include "ui/cmdlist/form3.h"
#include "ui/history/historymodel.h"
#include "ui/history/historyplace.h"
#include "ui/history/traffichistory.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace orvel;
using monitor::TrafficRecord;
using ui::TrafficHistory;
using ui::TrafficHistoryModel;

// One window over one record per test; the private helpers build the shared exchange and read the
// view back.
class HistoryTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void showsEveryEntryAsARow();
    void appendsAndDropsWithoutReset();
    void filters_data();
    void filters();
    void onlyUnansweredTakesAReplyThatEndsIncomplete();
    void copiesSelectedRowsTabSeparated();
    void exports_data();
    void exports();
    void clearEmptiesHistoryAndFigures();
    void clearAsksFirst_data();
    void clearAsksFirst();
    void escapeClosesTheWindow();
    void followsNewRowsUnlessScrolledAway();
    void opensAtTheEndOfAnExistingHistory();
    void showsWhatMattersAtTheDefaultSize();
    void remembersSizeAndColumnWidths();
    void readsAKeptPlaceTolerantly_data();
    void readsAKeptPlaceTolerantly();
    void showsReplyTimesPerCode();
    void everyControlIsNamedForScreenReaders();
    void opensFromTheMainWindowAndTheCommandList();

private:
    // A port event, POWR answered in two pieces, TABN without a reply, and TLPS with a reply
    // that never ended.
    void fill();
    // Waits for the clear question to appear, then answers it with the ClearConfirm button when
    // clear is true and with Escape otherwise. It returns only once the window no longer holds a
    // question, so the caller's checks see the result and not a pending dialog.
    void confirmClear(bool clear);
    // Returns the display text of one column for every row the view shows. It reads the view's
    // model and not the history model, so typed filters and the OnlyUnanswered box are reflected
    // in the result.
    QStringList column(int column) const;

    // Owns the record; the window is built on it, so the record must outlive the window.
    std::unique_ptr<TrafficRecord> m_record;
    std::unique_ptr<TrafficHistory> m_window;
};

void HistoryTest::init()
{
    m_record = std::make_unique<TrafficRecord>();
    m_record->setPortName(QStringLiteral("COM1"));
    // The window is created after the port is named, and with no settings store, so it opens at
    // its default place.
    m_window = std::make_unique<TrafficHistory>(*m_record);
    m_window->show();
    // Checks that depend on layout, scrolling or focus need the window really exposed, not only
    // shown.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void HistoryTest::cleanup()
{
    // The window goes first because it was given the record.
    m_window.reset();
    m_record.reset();
}

// Times passed to recordReceived and departed are in nanoseconds, as the expected reply time
// shows: 20 000 000 − 9 400 000 gives 10.6 ms to the first piece, and 25 000 000 − 9 400 000 gives
// 15.6 ms to the end.
void HistoryTest::fill()
{
    m_record->recordPortEvent(QStringLiteral("opened /dev/ttyUSB0 9600,N,8,1"));
    const quint64 power =
        m_record->recordSent("POWR????\r", QStringLiteral("Command44 Power Status"), true, 0);
    m_record->departed(power, 9'400'000);
    // A piece without CR; the reply ends only with the "1\r" piece that follows.
    m_record->recordReceived("   ", std::nullopt, 20'000'000);
    m_record->recordReceived("1\r", QStringLiteral(" Power ON"), 25'000'000);
    m_record->waitEnded(false);
    m_record->recordSent("TABN   1\r", QStringLiteral("Command46 PJ Condition"), true, 0);
    // With true, the wait ends with no reply at all, which appears as a NOREPLY row.
    m_record->waitEnded(true);
    m_record->recordSent("TLPS   1\r", QStringLiteral("Command45 Lamp Status"), true, 0);
    // Two spaces and no CR, then the wait ends with false: this reply is left incomplete.
    m_record->recordReceived("  ", std::nullopt, 30'000'000);
    m_record->waitEnded(false);
    // Takes every entry into the model at once, without waiting for the batch timer.
    m_window->historyModel()->catchUp();
}

QStringList HistoryTest::column(int column) const
{
    QStringList texts;
    const QAbstractItemModel *model = m_window->historyView()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, column).data().toString();
    return texts;
}

// fill() yields eight rows in order: the port event, the POWR frame and its two pieces, TABN and
// the end of its wait, then TLPS and its unfinished piece.
void HistoryTest::showsEveryEntryAsARow()
{
    fill();
    QCOMPARE(column(TrafficHistoryModel::Direction),
             (QStringList{"PORT", "TX", "RX", "RX", "TX", "NOREPLY", "TX", "RX"}));
    QCOMPARE(column(TrafficHistoryModel::Source),
             (QStringList{"opened /dev/ttyUSB0 9600,N,8,1", "Command44 Power Status", "", "",
                          "Command46 PJ Condition", "", "Command45 Lamp Status", ""}));
    QCOMPARE(column(TrafficHistoryModel::Tokens).at(1), QStringLiteral(" P O W R ? ? ? ?  [CR] "));
    QCOMPARE(column(TrafficHistoryModel::Hex).at(3), QStringLiteral("31 0D"));
    // Only the piece that ends the reply carries the reply time, first/end, as the 10.6/15.6 ms
    // example in fill() gives.
    QCOMPARE(column(TrafficHistoryModel::ReplyTime),
             (QStringList{"", "", "", "10.6/15.6 ms", "", "", "", ""}));
    QCOMPARE(column(TrafficHistoryModel::Status),
             (QStringList{"", "", "", " Power ON", "", " X X X X ", "", ""}));
    QVERIFY(column(TrafficHistoryModel::SincePrevious).at(1).startsWith(u'+'));
    const QAbstractItemModel *model = m_window->historyView()->model();
    const QModelIndex cell = model->index(3, TrafficHistoryModel::Status);
    // Screen readers get the status text as shown, without the leading space removed.
    QCOMPARE(cell.data(Qt::AccessibleTextRole).toString(), QStringLiteral(" Power ON"));
    // The time of day in the table; the date and the offset from UTC in its tooltip.
    const QRegularExpression timeOfDay(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3}$)"));
    const QRegularExpression full(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT(\d\d:\d\d:\d\d\.\d{3})[+-]\d\d:\d\d$)"));
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex time = model->index(row, TrafficHistoryModel::Time);
        QVERIFY2(timeOfDay.match(time.data().toString()).hasMatch(), qPrintable(time.data().toString()));
        const QRegularExpressionMatch tip = full.match(time.data(Qt::ToolTipRole).toString());
        QVERIFY2(tip.hasMatch(), qPrintable(time.data(Qt::ToolTipRole).toString()));
        // The tooltip's captured time of day must equal the cell text, so both come from the same
        // moment.
        QCOMPARE(tip.captured(1), time.data().toString());
    }
}

// Rows arrive by insertion and leave by removal; a model reset would lose the user's scroll place
// and selection.
void HistoryTest::appendsAndDropsWithoutReset()
{
    TrafficHistoryModel *model = m_window->historyModel();
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    // kEntryBudget + 5 events overflow the record before the model's first batch runs, so the
    // oldest entries are dropped unseen.
    for (std::size_t i = 0; i < TrafficRecord::kEntryBudget + 5; ++i)
        m_record->recordPortEvent(QStringLiteral("closed"));
    // The first batch waits for its timer; the rows that left the record before it never came.
    QTRY_COMPARE(model->rowCount(), int(m_record->size()));
    QVERIFY(m_record->droppedCount() > 0);
    const int rows = model->rowCount();
    m_record->recordPortEvent(QStringLiteral("returned"));
    // Two insertions in all: the first batch, then the one new row; nothing was removed because
    // the dropped rows never reached the model.
    QTRY_COMPARE(inserted.size(), 2);
    QCOMPARE(removed.size(), 0);
    QCOMPARE(model->rowCount(), rows + 1);
    // A full record again: its oldest tenth leaves the top of the table in one removal.
    while (m_record->size() < TrafficRecord::kEntryBudget)
        m_record->recordPortEvent(QStringLiteral("closed"));
    // The model is brought level with a full record, so the next entry makes the record drop and
    // the model must remove rows.
    model->catchUp();
    const quint64 before = m_record->droppedCount();
    m_record->recordPortEvent(QStringLiteral("returned"));
    // The removal is checked without waiting: it follows the drop at once, while the new row still
    // waits for its batch.
    QCOMPARE(removed.size(), 1);
    // rowsRemoved carries parent, first and last; with removal from the top, last + 1 is the
    // number of rows removed, which must equal how many entries the record dropped.
    QCOMPARE(removed[0][2].toInt() + 1, int(m_record->droppedCount() - before));
    QTRY_COMPARE(model->rowCount(), int(m_record->size()));
    QCOMPARE(reset.size(), 0);
    QCOMPARE(model->index(model->rowCount() - 1, TrafficHistoryModel::Source).data().toString(),
             QStringLiteral("returned"));
}

// Filter text matches without regard to case ("powr" finds POWR) and looks at code, status, hex
// and source. The code search takes both reply pieces, since they carry their frame's code.
void HistoryTest::filters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("onlyUnanswered");
    QTest::addColumn<QStringList>("directions");
    QTest::newRow("everything") << "" << false
                                << QStringList{"PORT", "TX", "RX", "RX", "TX", "NOREPLY", "TX", "RX"};
    QTest::newRow("command code") << "powr" << false << QStringList{"TX", "RX", "RX"};
    QTest::newRow("status text") << "Power ON" << false << QStringList{"RX"};
    // These bytes occur only inside the POWR frame's hex, "50 4F 57 52 3F …", so only the TX row
    // matches.
    QTest::newRow("hex") << "4F 57 52 3F" << false << QStringList{"TX"};
    QTest::newRow("source") << "ttyUSB0" << false << QStringList{"PORT"};
    // The frame without a reply and the end of its wait; the frame whose reply had no CR, and that reply.
    QTest::newRow("only unanswered or incomplete") << "" << true << QStringList{"TX", "NOREPLY", "TX", "RX"};
    QTest::newRow("incomplete and code") << "TLPS" << true << QStringList{"TX", "RX"};
    // POWR was answered in full, so with OnlyUnanswered ticked nothing is left.
    QTest::newRow("complete and code") << "POWR" << true << QStringList{};
}

// Text is typed key by key into the box, as a user would, before the check box is clicked.
void HistoryTest::filters()
{
    QFETCH(QString, text);
    QFETCH(bool, onlyUnanswered);
    QFETCH(QStringList, directions);
    fill();
    auto *box = m_window->findChild<QLineEdit *>(QStringLiteral("FilterText"));
    QVERIFY(box);
    box->setFocus();
    QTest::keyClicks(box, text);
    if (onlyUnanswered)
        QTest::mouseClick(m_window->findChild<QCheckBox *>(QStringLiteral("OnlyUnanswered")), Qt::LeftButton);
    QCOMPARE(column(TrafficHistoryModel::Direction), directions);
}

void HistoryTest::onlyUnansweredTakesAReplyThatEndsIncomplete()
{
    // OnlyUnanswered is ticked on an empty history, before any entry exists.
    QTest::mouseClick(m_window->findChild<QCheckBox *>(QStringLiteral("OnlyUnanswered")), Qt::LeftButton);
    m_record->recordSent("TLPS   1\r", QStringLiteral("Command45 Lamp Status"), true, 0);
    m_record->recordReceived("  ", std::nullopt, 30'000'000);
    // The model already holds both rows when the wait ends, so no further catchUp is needed for
    // the filter to take them.
    m_window->historyModel()->catchUp();
    QCOMPARE(column(TrafficHistoryModel::Direction), QStringList()); // still waiting for its CR
    m_record->waitEnded(false); // the wait ends without it: the frame and its piece show
    QCOMPARE(column(TrafficHistoryModel::Direction), (QStringList{"TX", "RX"}));
    // The next exchange is answered in full and stays out.
    m_record->recordSent("POWR????\r", QStringLiteral("Command44 Power Status"), true, 0);
    m_record->recordReceived("   1\r", QStringLiteral(" Power ON"), 5'000'000);
    m_record->waitEnded(false);
    m_window->historyModel()->catchUp();
    QCOMPARE(column(TrafficHistoryModel::Direction), (QStringList{"TX", "RX"}));
}

// Copies with Ctrl+C: one line per selected row, fields separated by TAB and each line ended by a
// line feed.
void HistoryTest::copiesSelectedRowsTabSeparated()
{
    fill();
    // A TAB, a line break or another control character in a field stays within its field.
    m_record->recordPortEvent(QStringLiteral("lost: held by\tsomeone\r\nelse\x01"));
    m_window->historyModel()->catchUp();
    QTableView *view = m_window->historyView();
    view->setFocus();
    view->selectRow(1);
    // Row 1 is the POWR frame and Shift+Down adds its first piece, so two lines and an empty
    // string after the final line feed.
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QApplication::clipboard()->text().split(u'\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[2], QString());
    const QStringList first = lines[0].split(u'\t');
    // Nine fields, one per column: time, since previous, source, direction, code, tokens, hex,
    // reply time and status.
    QCOMPARE(first.size(), 9);
    QCOMPARE(first.mid(2, 5), (QStringList{"Command44 Power Status", "TX", "POWR", " P O W R ? ? ? ?  [CR] ",
                                           "50 4F 57 52 3F 3F 3F 3F 0D"}));
    // The first piece was three spaces, so its hex is "20 20 20".
    QCOMPARE(lines[1].split(u'\t').at(6), QStringLiteral("20 20 20"));

    view->clearSelection();
    view->selectRow(view->model()->rowCount() - 1);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    const QString port = QApplication::clipboard()->text();
    QCOMPARE(port.count(u'\n'), 1);
    QVERIFY(port.endsWith(u'\n'));
    const QStringList portFields = port.chopped(1).split(u'\t');
    QCOMPARE(portFields.size(), 9);
    // Each control character becomes one space: the TAB one, CR and LF two, and \x01 one.
    // "by\tsomeone\r\nelse\x01" thus reads "by someone  else ".
    QCOMPARE(portFields.at(2), QStringLiteral("lost: held by someone  else "));
}

// CSV uses CRLF, a snake_case header and separate first and end reply times. Fields that start or
// end with a space are quoted, as the tokens and status are, while the hex, with inner spaces
// only, is not. Text export uses TAB, LF and the table's own headings and "first/end ms" form.
void HistoryTest::exports_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("powerRow");
    QTest::addColumn<QString>("replyRow");
    QTest::addColumn<QString>("lineEnd");
    QTest::newRow("CSV")
        << "ExportCsv"
        << "history.csv"
        << "time,since_previous_ms,source,direction,code,tokens,hex,reply_first_ms,reply_end_ms,status"
        << ",Command44 Power Status,TX,POWR,\" P O W R ? ? ? ?  [CR] \",50 4F 57 52 3F 3F 3F 3F 0D,,,"
        << ",,RX,POWR,\" 1  [CR] \",31 0D,10.6,15.6,\" Power ON\""
        << "\r\n";
    QTest::newRow("text")
        << "ExportText"
        << "history.txt"
        << "Time\tSince previous\tSource\tDirection\tCode\tTokens\tHex\tReply first/end\tStatus"
        << "\tCommand44 Power Status\tTX\tPOWR\t P O W R ? ? ? ?  [CR] \t50 4F 57 52 3F 3F 3F 3F 0D\t\t"
        << "\t\tRX\tPOWR\t 1  [CR] \t31 0D\t10.6/15.6 ms\t Power ON"
        << "\n";
}

// Each row is checked by its tail only, since the time and time since previous at its start vary
// from run to run.
void HistoryTest::exports()
{
    QFETCH(QString, button);
    QFETCH(QString, file);
    QFETCH(QString, header);
    QFETCH(QString, powerRow);
    QFETCH(QString, replyRow);
    QFETCH(QString, lineEnd);
    fill();
    QTemporaryDir dir;
    // The button is found by its object name, taken from the data row.
    test::click(m_window.get(), button.toLatin1().constData());
    QFileDialog *dialog = m_window->exportDialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    // The dialog is accepted in code and not through a native window, so the test drives it
    // directly.
    dialog->selectFile(dir.filePath(file));
    static_cast<QDialog *>(dialog)->accept(); // as the Save button does

    QFile exported(dir.filePath(file));
    // The file may be written after accept returns, so its existence is awaited.
    QTRY_VERIFY(exported.exists());
    QVERIFY(exported.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(exported.readAll());
    QVERIFY(text.endsWith(lineEnd));
    const QStringList lines = text.split(lineEnd);
    // A header, eight rows and the empty string after the last line end.
    QCOMPARE(lines.size(), 1 + 8 + 1);
    for (const QString &line : lines)
        QVERIFY2(!line.contains(u'\n') && !line.contains(u'\r'), qPrintable(line));
    QCOMPARE(lines[0], header);
    // lines[2] is the POWR frame, the second table row; lines[4] is the piece that ends its reply.
    QVERIFY2(lines[2].endsWith(powerRow), qPrintable(lines[2]));
    QVERIFY2(lines[4].endsWith(replyRow), qPrintable(lines[4]));
    // The full time in every row, the time since the previous entry a plain figure in the CSV.
    const QRegularExpression start(lineEnd == u"\n"
                                       ? QStringLiteral(R"(^\d{4}-\d\d-\d\dT[^\t]+\t\+\d+\.\d ms\t)")
                                       : QStringLiteral(R"(^\d{4}-\d\d-\d\dT[^,]+,\d+\.\d,)"));
    QVERIFY2(start.match(lines[2]).hasMatch(), qPrintable(lines[2]));
}

// Used where a test must reach the state after the question is answered.
void HistoryTest::confirmClear(bool clear)
{
    QMessageBox *question = m_window->clearQuestion();
    QVERIFY(question);
    QTRY_VERIFY(question->isVisible());
    if (clear)
        test::click(question, "ClearConfirm");
    else
        QTest::keyClick(question, Qt::Key_Escape);
    QTRY_VERIFY(!m_window->clearQuestion());
}

// Clearing also empties the record and the per-code figures, which update later, hence the wait.
void HistoryTest::clearEmptiesHistoryAndFigures()
{
    fill();
    test::click(m_window.get(), "Clear");
    confirmClear(true);
    QCOMPARE(m_window->historyView()->model()->rowCount(), 0);
    QCOMPARE(m_record->size(), std::size_t(0));
    QTRY_COMPARE(m_window->figuresView()->model()->rowCount(), 0);
    // After a clear the window still follows the record: a new event shows as a single row.
    m_record->recordPortEvent(QStringLiteral("closed"));
    QTRY_COMPARE(m_window->historyView()->model()->rowCount(), 1);
}

// Every way must leave the history untouched. Alt+L must not open the question at all, and Return
// on the focused button must not confirm it.
void HistoryTest::clearAsksFirst_data()
{
    QTest::addColumn<QString>("way"); // how the user comes to Clear, and what he answers
    QTest::newRow("Alt+L, the mnemonic it had") << "alt-l";
    QTest::newRow("Clear, then Escape") << "escape";
    QTest::newRow("Clear, then Return") << "return";
    QTest::newRow("Clear, then Cancel") << "cancel";
}

void HistoryTest::clearAsksFirst()
{
    QFETCH(QString, way);
    fill();
    const int rows = m_window->historyView()->model()->rowCount();
    if (way == u"alt-l") {
        QTest::keyClick(m_window->historyView(), Qt::Key_L, Qt::AltModifier);
        // A short wait gives a question that should not appear the time to appear before its
        // absence is checked.
        QTest::qWait(50);
        QVERIFY(!m_window->clearQuestion());
    } else {
        test::click(m_window.get(), "Clear");
        QMessageBox *question = m_window->clearQuestion();
        QVERIFY(question);
        QTRY_VERIFY(question->isVisible());
        // The question names how many rows would go, here eight.
        QVERIFY(question->text().contains(QString::number(rows)));
        if (way == u"escape")
            QTest::keyClick(question, Qt::Key_Escape);
        else if (way == u"return")
            QTest::keyClick(question->focusWidget() ? question->focusWidget() : question, Qt::Key_Return);
        else
            QTest::mouseClick(question->button(QMessageBox::Cancel), Qt::LeftButton);
        QTRY_VERIFY(!m_window->clearQuestion());
    }
    QCOMPARE(m_window->historyView()->model()->rowCount(), rows);
    QCOMPARE(m_record->size(), std::size_t(rows));
    // Dismissing the question leaves the history window open.
    QVERIFY(m_window->isVisible());
}

// Escape closes the window even from a filter box holding text, and also from the table.
void HistoryTest::escapeClosesTheWindow()
{
    auto *box = m_window->findChild<QLineEdit *>(QStringLiteral("FilterText"));
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("POWR"));
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(!m_window->isVisible());
    m_window->show();
    m_window->historyView()->setFocus();
    QTest::keyClick(m_window->historyView(), Qt::Key_Escape);
    QVERIFY(!m_window->isVisible());
}

// 200 rows overflow the view so the scroll bar has range; at the bottom the view keeps to the
// newest row.
void HistoryTest::followsNewRowsUnlessScrolledAway()
{
    QTableView *view = m_window->historyView();
    QScrollBar *bar = view->verticalScrollBar();
    for (int i = 0; i < 200; ++i)
        m_record->recordPortEvent(QStringLiteral("closed"));
    QTRY_COMPARE(view->model()->rowCount(), 200);
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // Moved off the bottom, the view stays put while rows arrive.
    bar->setValue(0); // the user scrolls up to read
    for (int i = 0; i < 50; ++i)
        m_record->recordPortEvent(QStringLiteral("closed"));
    QTRY_COMPARE(view->model()->rowCount(), 250);
    QCOMPARE(bar->value(), 0);

    // Back at the bottom, following resumes on the next row.
    bar->setValue(bar->maximum()); // and back to the end: it follows again
    m_record->recordPortEvent(QStringLiteral("closed"));
    QTRY_COMPARE(view->model()->rowCount(), 251);
    QTRY_COMPARE(bar->value(), bar->maximum());
}

// The window is built on a record that already holds 500 entries, so it must open scrolled to the
// end.
void HistoryTest::opensAtTheEndOfAnExistingHistory()
{
    cleanup();
    m_record = std::make_unique<TrafficRecord>();
    for (int i = 0; i < 500; ++i)
        m_record->recordPortEvent(QStringLiteral("closed"));
    m_window = std::make_unique<TrafficHistory>(*m_record);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTableView *view = m_window->historyView();
    QScrollBar *bar = view->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // The last row is on view.
    const QModelIndex lastRow = view->model()->index(view->model()->rowCount() - 1, 0);
    // The last row's centre must lie within the viewport, not only the scroll bar at its maximum.
    QVERIFY(view->viewport()->rect().contains(view->visualRect(lastRow).center()));

    // New rows are followed from the start.
    for (int i = 0; i < 50; ++i)
        m_record->recordPortEvent(QStringLiteral("returned"));
    QTRY_COMPARE(view->model()->rowCount(), 550);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // Closed while following and opened again after more rows: at the end again.
    m_window->close();
    for (int i = 0; i < 50; ++i)
        m_record->recordPortEvent(QStringLiteral("closed"));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Rows written while the window was closed are taken in on show, and the view is at the end
    // again.
    QTRY_COMPARE(view->model()->rowCount(), 600);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // Scrolled away with the keyboard, it stays where the user is, closed and opened again too.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    // Ctrl+End then Ctrl+Home leaves the view at the top by keyboard, which counts as scrolled
    // away.
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(bar->value(), 0);
    m_record->recordPortEvent(QStringLiteral("closed"));
    QTRY_COMPARE(view->model()->rowCount(), 601);
    m_window->close();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Closing and reopening keeps the user's place instead of jumping to the end.
    QCOMPARE(bar->value(), 0);
    // Back at the end with the keyboard: followed again.
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    m_record->recordPortEvent(QStringLiteral("returned"));
    QTRY_COMPARE(view->model()->rowCount(), 602);
    QTRY_COMPARE(bar->value(), bar->maximum());
}

// The record is filled before show, as the panel's window meets rows already there.
void HistoryTest::showsWhatMattersAtTheDefaultSize()
{
    // Opened on rows that are there already, as the panel opens it.
    cleanup();
    m_record = std::make_unique<TrafficRecord>();
    m_window = std::make_unique<TrafficHistory>(*m_record);
    fill();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTableView *view = m_window->historyView();
    // Default size with no settings store given.
    QCOMPARE(m_window->size(), QSize(1080, 480));
    // Every column within the window, Source taking what the others leave.
    const int status = TrafficHistoryModel::Status;
    QVERIFY2(view->columnViewportPosition(status) + view->columnWidth(status) <= view->viewport()->width(),
             qPrintable(QStringLiteral("%1 + %2 > %3")
                            .arg(view->columnViewportPosition(status))
                            .arg(view->columnWidth(status))
                            .arg(view->viewport()->width())));
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    // Source takes the width the other columns leave, and at least 100 px of it.
    QVERIFY(view->columnWidth(TrafficHistoryModel::Source) >= 100);
    // What the rows show fits their columns, headings included; of Source, the senders' names
    // (a long port event may run on into its tooltip).
    const QFontMetrics metrics = view->fontMetrics();
    const QAbstractItemModel *model = view->model();
    for (int column = 0; column < TrafficHistoryModel::ColumnCount; ++column) {
        const QString heading = model->headerData(column, Qt::Horizontal).toString();
        QVERIFY2(view->horizontalHeader()->sectionSize(column) >= metrics.horizontalAdvance(heading),
                 qPrintable(heading));
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString text = model->index(row, column).data().toString();
            // For Source only TX rows must fit, since they hold the senders' names; other rows'
            // text may run on.
            if (column == TrafficHistoryModel::Source &&
                model->index(row, TrafficHistoryModel::Direction).data().toString() != u"TX")
                continue;
            // Strictly wider than the text, so no cell is elided at the default size.
            QVERIFY2(
                view->columnWidth(column) > metrics.horizontalAdvance(text),
                qPrintable(
                    QStringLiteral("%1: %2 in %3 px").arg(heading, text).arg(view->columnWidth(column))));
        }
    }
}

// Size is kept as "WxH" text and widths as name–width text read by widthsFromText; both are
// written when the window closes.
void HistoryTest::remembersSizeAndColumnWidths()
{
    test::TempStore temp;
    settings::SettingsStore store;
    cleanup();
    m_record = std::make_unique<TrafficRecord>();
    m_window = std::make_unique<TrafficHistory>(*m_record, &store);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->resize(1100, 600);
    QHeaderView *header = m_window->historyView()->horizontalHeader();
    // resizeSection stands in for the user dragging the column's edge.
    header->resizeSection(TrafficHistoryModel::Hex, 260); // as a drag of the column's edge does
    header->resizeSection(TrafficHistoryModel::Time, 101);
    const int tokens = header->sectionSize(TrafficHistoryModel::Tokens);
    // Escape closes the window, and the close writes the place to the store.
    QTest::keyClick(m_window->historyView(), Qt::Key_Escape);
    QVERIFY(!m_window->isVisible());
    QCOMPARE(temp.value(QStringLiteral("TrafficHistory/Size")).toString(), QStringLiteral("1100x600"));
    const std::map<QString, int> kept =
        ui::widthsFromText(temp.value(QStringLiteral("TrafficHistory/Columns")).toString());
    QCOMPARE(kept.at(QStringLiteral("hex")), 260);
    QCOMPARE(kept.at(QStringLiteral("time")), 101);

    // The next start.
    m_window = std::make_unique<TrafficHistory>(*m_record, &store);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    header = m_window->historyView()->horizontalHeader();
    QCOMPARE(m_window->size(), QSize(1100, 600));
    QCOMPARE(header->sectionSize(TrafficHistoryModel::Hex), 260);
    QCOMPARE(header->sectionSize(TrafficHistoryModel::Time), 101);
    // Tokens was not touched but must come back at the same width, not reset by the loaded widths.
    QCOMPARE(header->sectionSize(TrafficHistoryModel::Tokens), tokens);
    // Closed unchanged, nothing is written.
    const QDateTime written = QFileInfo(temp.filePath()).lastModified();
    // The wait lets a needless rewrite show as a later modification time.
    QTest::qWait(20);
    m_window->close();
    QCOMPARE(QFileInfo(temp.filePath()).lastModified(), written);
    // The store is a local of this test, so the window that holds it must go before it.
    m_window.reset(); // before the store it was given
}

// The parsers accept spaces, either case and trailing commas, and drop entries that cannot be
// read. Widths are held within 16 to 4096 (hex 2 reads as 16, time 9999999 as 4096), but widths of
// zero or below are dropped. A size with a height out of range is refused whole, while 10x20 is
// raised to 320x200. Unknown column names are kept, and over-long text reads as nothing.
void HistoryTest::readsAKeptPlaceTolerantly_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QSize>("expectSize"); // invalid: none
    QTest::addColumn<QString>("expectColumns");
    QTest::newRow("as written") << "1100x600"
                                << "hex 260, time 101" << QSize(1100, 600) << "hex 260, time 101";
    QTest::newRow("spaces and case") << " 1100 X 600 "
                                     << "  Hex   260 ,time 101,  " << QSize(1100, 600) << "hex 260, time 101";
    QTest::newRow("nonsense") << "big"
                              << "hex, time abc, , 12, =5" << QSize() << "";
    QTest::newRow("negative and zero") << "-1100x600"
                                       << "hex -5, time 0" << QSize() << "";
    QTest::newRow("too small, too large") << "10x99999999999"
                                          << "hex 2, time 9999999" << QSize() << "hex 16, time 4096";
    QTest::newRow("out of bounds") << "10x20"
                                   << "status 99999" << QSize(320, 200) << "status 4096";
    QTest::newRow("unknown columns kept aside")
        << "800x400"
        << "port 50, time 90" << QSize(800, 400) << "port 50, time 90";
    QTest::newRow("far too long") << QString(5000, u'9') + QStringLiteral("x1")
                                  << QString(5000, u'x') + QStringLiteral(" 5") << QSize() << "";
}

// Checks the two parsers alone, then a window opened on the same raw text.
void HistoryTest::readsAKeptPlaceTolerantly()
{
    QFETCH(QString, size);
    QFETCH(QString, columns);
    QFETCH(QSize, expectSize);
    QFETCH(QString, expectColumns);
    const std::optional<QSize> read = ui::sizeFromText(size);
    QCOMPARE(read.value_or(QSize()), expectSize);
    QCOMPARE(ui::widthsToText(ui::widthsFromText(columns)), expectColumns);

    // The window opens on whatever the store holds, at a sane size with every column on view.
    test::TempStore temp;
    // The raw text is stored as is, so the window reads it through the same tolerant parsing.
    temp.set(QStringLiteral("TrafficHistory/Size"), size);
    temp.set(QStringLiteral("TrafficHistory/Columns"), columns);
    settings::SettingsStore store;
    cleanup();
    m_record = std::make_unique<TrafficRecord>();
    m_window = std::make_unique<TrafficHistory>(*m_record, &store);
    fill();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(m_window->width() >= ui::HistoryPlace::kMinimumSize.width());
    QVERIFY(m_window->height() >= ui::HistoryPlace::kMinimumSize.height());
    // Each column stays at least kMinimumWidth wide, whatever widths were stored.
    for (int column = 0; column < TrafficHistoryModel::ColumnCount; ++column)
        QVERIFY(m_window->historyView()->columnWidth(column) >= ui::HistoryPlace::kMinimumWidth);
    m_window.reset(); // before the store it was given
}

// One figures row per code, in the order POWR, TABN, TLPS. Only POWR's reply ended, so only it has
// times; with one sample, all four time columns read its 15.6 ms end.
void HistoryTest::showsReplyTimesPerCode()
{
    fill();
    QAbstractItemModel *figures = m_window->figuresView()->model();
    // The figures update after the history, so their row count is awaited.
    QTRY_COMPARE(figures->rowCount(), 3);
    const auto row = [figures](int row) {
        QStringList texts;
        for (int column = 0; column < figures->columnCount(); ++column)
            texts << figures->index(row, column).data().toString();
        return texts;
    };
    QStringList headers;
    // Column 0 is the code, and columns 5 to 8 hold times whose headings this test does not check.
    for (int column = 1; column < 5; ++column)
        headers << figures->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Count", "Complete", "Incomplete", "No reply"}));
    QCOMPARE(row(0), (QStringList{"POWR", "1", "1", "0", "0", "15.6 ms", "15.6 ms", "15.6 ms", "15.6 ms"}));
    QCOMPARE(row(1), (QStringList{"TABN", "1", "0", "0", "1", "", "", "", ""}));
    QCOMPARE(row(2), (QStringList{"TLPS", "1", "0", "1", "0", "", "", "", ""}));
}

void HistoryTest::everyControlIsNamedForScreenReaders()
{
    const QList<QWidget *> controls = m_window->findChildren<QWidget *>();
    int focusable = 0;
    for (QWidget *control : controls) {
        // Only controls reached by Tab are checked; Qt's internal children, named "qt_…", are left
        // out.
        if (!(control->focusPolicy() & Qt::TabFocus) ||
            control->objectName().startsWith(QLatin1String("qt_")))
            continue;
        if (qobject_cast<QScrollBar *>(control) || control->inherits("QTabBar"))
            continue;
        ++focusable;
        // A control with no accessible name may rely on its text property, as buttons and check
        // boxes do.
        const QString name = control->accessibleName().isEmpty() ? control->property("text").toString()
                                                                 : control->accessibleName();
        QVERIFY2(!name.isEmpty(), qPrintable(control->objectName()));
    }
    // Guards against the loop passing because it found too few controls.
    QVERIFY(focusable >= 6);
    // Tab goes from the filter to the check box to the table, not through the cells.
    auto *box = m_window->findChild<QLineEdit *>(QStringLiteral("FilterText"));
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("OnlyUnanswered"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_window->historyView());
    // Tab leaves the table instead of moving from cell to cell, so keyboard users do not get
    // trapped in it.
    QVERIFY(!m_window->historyView()->tabKeyNavigation());
}

// Drives a whole started panel instead of the test's own window, so cleanup first drops the record
// and window init made.
void HistoryTest::opensFromTheMainWindowAndTheCommandList()
{
    cleanup();
    test::StartedPanel rig;
    QVERIFY(rig.isReady());
    ui::Form1 &form = rig.panel.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QSize before = form.size();

    QApplication::setActiveWindow(&form);
    // Ctrl+L on the main window opens the history and must not resize the main window.
    QTest::keyClick(&form, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(rig.panel.trafficHistory());
    QTRY_VERIFY(rig.panel.trafficHistory()->isVisible());
    QCOMPARE(form.size(), before);
    // It shows what went on before it opened: the port opening.
    QCOMPARE(
        rig.panel.trafficHistory()->historyView()->model()->index(0, TrafficHistoryModel::Direction).data(),
        QVariant(QStringLiteral("PORT")));
    rig.panel.trafficHistory()->close();

    for (const char *display : {"Label11", "Label12", "Label25"}) {
        QWidget *label = test::child(&form, display);
        // Each of the three labels offers a single context-menu action that opens the history.
        QCOMPARE(label->contextMenuPolicy(), Qt::ActionsContextMenu);
        QCOMPARE(label->actions().size(), 1);
        QCOMPARE(label->actions().at(0)->objectName(), QStringLiteral("OpenTrafficHistory"));
    }
    test::child(&form, "Label12")->actions().at(0)->trigger();
    QTRY_VERIFY(rig.panel.trafficHistory()->isVisible());
    rig.panel.trafficHistory()->close();

    // Command74 opens the command list, and Ctrl+L opens the history from it as well.
    test::click(&form, "Command74");
    ui::Form3 *list = rig.panel.commandList();
    QVERIFY(list);
    QVERIFY(QTest::qWaitForWindowExposed(list));
    QApplication::setActiveWindow(list);
    QTest::keyClick(list, Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(rig.panel.trafficHistory()->isVisible());
}

// QTEST_MAIN builds a full QApplication, which the windows, focus and clipboard used here need.
QTEST_MAIN(HistoryTest)
#include "tst_history.moc"
