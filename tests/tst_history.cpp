#include "monitor/trafficrecord.h"
#include "panelfixture.h"
#include "ui/cmdlist/form3.h"
#include "ui/history/historymodel.h"
#include "ui/history/traffichistory.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace orvel;
using monitor::TrafficRecord;
using ui::TrafficHistory;
using ui::TrafficHistoryModel;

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
    void copiesSelectedRowsTabSeparated();
    void exports_data();
    void exports();
    void clearEmptiesHistoryAndFigures();
    void followsNewRowsUnlessScrolledAway();
    void showsReplyTimesPerCode();
    void everyControlIsNamedForScreenReaders();
    void opensFromTheMainWindowAndTheCommandList();

private:
    // POWR answered in two pieces, TABN without a reply, and a port event.
    void fill();
    QStringList column(int column) const;

    std::unique_ptr<TrafficRecord> m_record;
    std::unique_ptr<TrafficHistory> m_window;
};

void HistoryTest::init()
{
    m_record = std::make_unique<TrafficRecord>();
    m_record->setPortName(QStringLiteral("COM1"));
    m_window = std::make_unique<TrafficHistory>(*m_record);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void HistoryTest::cleanup()
{
    m_window.reset();
    m_record.reset();
}

void HistoryTest::fill()
{
    m_record->recordPortEvent(QStringLiteral("opened /dev/ttyUSB0 9600,N,8,1"));
    const quint64 power =
        m_record->recordSent("POWR????\r", QStringLiteral("Command44 Power Status"), true, 0);
    m_record->departed(power, 9'400'000);
    m_record->recordReceived("   ", std::nullopt, 20'000'000);
    m_record->recordReceived("1\r", QStringLiteral(" Power ON"), 25'000'000);
    m_record->waitEnded(false);
    m_record->recordSent("TABN   1\r", QStringLiteral("Command46 PJ Condition"), true, 0);
    m_record->waitEnded(true);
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

void HistoryTest::showsEveryEntryAsARow()
{
    fill();
    QCOMPARE(column(TrafficHistoryModel::Direction),
             (QStringList{"PORT", "TX", "RX", "RX", "TX", "NOREPLY"}));
    QCOMPARE(column(TrafficHistoryModel::Source),
             (QStringList{"opened /dev/ttyUSB0 9600,N,8,1", "Command44 Power Status", "", "",
                          "Command46 PJ Condition", ""}));
    QCOMPARE(column(TrafficHistoryModel::Tokens).at(1), QStringLiteral(" P O W R ? ? ? ?  [CR] "));
    QCOMPARE(column(TrafficHistoryModel::Hex).at(3), QStringLiteral("31 0D"));
    QCOMPARE(column(TrafficHistoryModel::ReplyTime), (QStringList{"", "", "", "10.6/15.6 ms", "", ""}));
    QCOMPARE(column(TrafficHistoryModel::Status), (QStringList{"", "", "", " Power ON", "", " X X X X "}));
    QVERIFY(column(TrafficHistoryModel::SincePrevious).at(1).startsWith(u'+'));
    const QModelIndex cell = m_window->historyView()->model()->index(3, TrafficHistoryModel::Status);
    QCOMPARE(cell.data(Qt::AccessibleTextRole).toString(), QStringLiteral(" Power ON"));
}

void HistoryTest::appendsAndDropsWithoutReset()
{
    TrafficHistoryModel *model = m_window->historyModel();
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    for (std::size_t i = 0; i < TrafficRecord::kEntryBudget + 5; ++i)
        m_record->recordPortEvent(QStringLiteral("closed"));
    // The first batch waits for its timer; the rows that left the record before it never came.
    QTRY_COMPARE(model->rowCount(), int(m_record->size()));
    QVERIFY(m_record->droppedCount() > 0);
    const int rows = model->rowCount();
    m_record->recordPortEvent(QStringLiteral("returned"));
    QTRY_COMPARE(inserted.size(), 2);
    QCOMPARE(removed.size(), 0);
    QCOMPARE(model->rowCount(), rows + 1);
    // A full record again: its oldest tenth leaves the top of the table in one removal.
    while (m_record->size() < TrafficRecord::kEntryBudget)
        m_record->recordPortEvent(QStringLiteral("closed"));
    model->catchUp();
    const quint64 before = m_record->droppedCount();
    m_record->recordPortEvent(QStringLiteral("returned"));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed[0][2].toInt() + 1, int(m_record->droppedCount() - before));
    QTRY_COMPARE(model->rowCount(), int(m_record->size()));
    QCOMPARE(reset.size(), 0);
    QCOMPARE(model->index(model->rowCount() - 1, TrafficHistoryModel::Source).data().toString(),
             QStringLiteral("returned"));
}

void HistoryTest::filters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("onlyUnanswered");
    QTest::addColumn<QStringList>("directions");
    QTest::newRow("everything") << "" << false << QStringList{"PORT", "TX", "RX", "RX", "TX", "NOREPLY"};
    QTest::newRow("command code") << "powr" << false << QStringList{"TX", "RX", "RX"};
    QTest::newRow("status text") << "Power ON" << false << QStringList{"RX"};
    QTest::newRow("hex") << "4F 57 52 3F" << false << QStringList{"TX"};
    QTest::newRow("source") << "ttyUSB0" << false << QStringList{"PORT"};
    QTest::newRow("only unanswered") << "" << true << QStringList{"TX", "NOREPLY"};
    QTest::newRow("unanswered and code") << "POWR" << true << QStringList{};
}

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

void HistoryTest::copiesSelectedRowsTabSeparated()
{
    fill();
    QTableView *view = m_window->historyView();
    view->setFocus();
    view->selectRow(1);
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QApplication::clipboard()->text().split(u'\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[2], QString());
    const QStringList first = lines[0].split(u'\t');
    QCOMPARE(first.size(), int(TrafficHistoryModel::ColumnCount));
    QCOMPARE(first.mid(2, 4), (QStringList{"Command44 Power Status", "TX", " P O W R ? ? ? ?  [CR] ",
                                           "50 4F 57 52 3F 3F 3F 3F 0D"}));
    QCOMPARE(lines[1].split(u'\t').at(TrafficHistoryModel::Hex), QStringLiteral("20 20 20"));
}

void HistoryTest::exports_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("powerRow");
    QTest::newRow("CSV")
        << "ExportCsv"
        << "history.csv"
        << "Time,Since previous,Source,Direction,Tokens,Hex,Reply first/end,Status"
        << ",Command44 Power Status,TX,\" P O W R ? ? ? ?  [CR] \",50 4F 57 52 3F 3F 3F 3F 0D,,";
    QTest::newRow("text")
        << "ExportText"
        << "history.txt"
        << "Time\tSince previous\tSource\tDirection\tTokens\tHex\tReply first/end\tStatus"
        << "\tCommand44 Power Status\tTX\t P O W R ? ? ? ?  [CR] \t50 4F 57 52 3F 3F 3F 3F 0D\t\t";
}

void HistoryTest::exports()
{
    QFETCH(QString, button);
    QFETCH(QString, file);
    QFETCH(QString, header);
    QFETCH(QString, powerRow);
    fill();
    QTemporaryDir dir;
    test::click(m_window.get(), button.toLatin1().constData());
    QFileDialog *dialog = m_window->exportDialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->selectFile(dir.filePath(file));
    static_cast<QDialog *>(dialog)->accept(); // as the Save button does

    QFile exported(dir.filePath(file));
    QTRY_VERIFY(exported.exists());
    QVERIFY(exported.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(exported.readAll()).split(u'\n');
    QCOMPARE(lines.size(), 1 + 6 + 1);
    QCOMPARE(lines[0], header);
    QVERIFY2(lines[2].endsWith(powerRow), qPrintable(lines[2]));
    QVERIFY2(lines[4].contains(QStringLiteral("10.6/15.6 ms")), qPrintable(lines[4]));
}

void HistoryTest::clearEmptiesHistoryAndFigures()
{
    fill();
    test::click(m_window.get(), "Clear");
    QCOMPARE(m_window->historyView()->model()->rowCount(), 0);
    QCOMPARE(m_record->size(), std::size_t(0));
    QTRY_COMPARE(m_window->figuresView()->model()->rowCount(), 0);
    m_record->recordPortEvent(QStringLiteral("closed"));
    QTRY_COMPARE(m_window->historyView()->model()->rowCount(), 1);
}

void HistoryTest::followsNewRowsUnlessScrolledAway()
{
    QTableView *view = m_window->historyView();
    QScrollBar *bar = view->verticalScrollBar();
    for (int i = 0; i < 200; ++i)
        m_record->recordPortEvent(QStringLiteral("closed"));
    QTRY_COMPARE(view->model()->rowCount(), 200);
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(0); // the user scrolls up to read
    for (int i = 0; i < 50; ++i)
        m_record->recordPortEvent(QStringLiteral("closed"));
    QTRY_COMPARE(view->model()->rowCount(), 250);
    QCOMPARE(bar->value(), 0);

    bar->setValue(bar->maximum()); // and back to the end: it follows again
    m_record->recordPortEvent(QStringLiteral("closed"));
    QTRY_COMPARE(view->model()->rowCount(), 251);
    QTRY_COMPARE(bar->value(), bar->maximum());
}

void HistoryTest::showsReplyTimesPerCode()
{
    fill();
    QAbstractItemModel *figures = m_window->figuresView()->model();
    QTRY_COMPARE(figures->rowCount(), 2);
    QStringList power;
    QStringList condition;
    for (int column = 0; column < figures->columnCount(); ++column) {
        power << figures->index(0, column).data().toString();
        condition << figures->index(1, column).data().toString();
    }
    QCOMPARE(power, (QStringList{"POWR", "1", "1", "0", "15.6 ms", "15.6 ms", "15.6 ms", "15.6 ms"}));
    QCOMPARE(condition, (QStringList{"TABN", "1", "0", "1", "", "", "", ""}));
}

void HistoryTest::everyControlIsNamedForScreenReaders()
{
    const QList<QWidget *> controls = m_window->findChildren<QWidget *>();
    int focusable = 0;
    for (QWidget *control : controls) {
        if (!(control->focusPolicy() & Qt::TabFocus) ||
            control->objectName().startsWith(QLatin1String("qt_")))
            continue;
        if (qobject_cast<QScrollBar *>(control) || control->inherits("QTabBar"))
            continue;
        ++focusable;
        const QString name = control->accessibleName().isEmpty() ? control->property("text").toString()
                                                                 : control->accessibleName();
        QVERIFY2(!name.isEmpty(), qPrintable(control->objectName()));
    }
    QVERIFY(focusable >= 6);
    // Tab goes from the filter to the check box to the table, not through the cells.
    auto *box = m_window->findChild<QLineEdit *>(QStringLiteral("FilterText"));
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("OnlyUnanswered"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_window->historyView());
    QVERIFY(!m_window->historyView()->tabKeyNavigation());
}

void HistoryTest::opensFromTheMainWindowAndTheCommandList()
{
    cleanup();
    test::StartedPanel rig;
    QVERIFY(rig.isReady());
    ui::Form1 &form = rig.panel.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QSize before = form.size();

    QApplication::setActiveWindow(&form);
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
        QCOMPARE(label->contextMenuPolicy(), Qt::ActionsContextMenu);
        QCOMPARE(label->actions().size(), 1);
        QCOMPARE(label->actions().at(0)->objectName(), QStringLiteral("OpenTrafficHistory"));
    }
    test::child(&form, "Label12")->actions().at(0)->trigger();
    QTRY_VERIFY(rig.panel.trafficHistory()->isVisible());
    rig.panel.trafficHistory()->close();

    test::click(&form, "Command74");
    ui::Form3 *list = rig.panel.commandList();
    QVERIFY(list);
    QVERIFY(QTest::qWaitForWindowExposed(list));
    QApplication::setActiveWindow(list);
    QTest::keyClick(list, Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(rig.panel.trafficHistory()->isVisible());
}

QTEST_MAIN(HistoryTest)
#include "tst_history.moc"
