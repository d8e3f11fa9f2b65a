/*
 * Exercises the COM PORT dialog (Form2) and the port choice behind it, against a temporary store
 * and projector ends that stand in for serial devices. init maps COM1 to COM15 in the store's
 * Ports group to a path that does not exist, points COM3, COM4 and COM12 at three linked ends, and
 * replaces the panel's device listing with m_present. Tests then either start with no
 * StartUP/ComPort, which shows the dialog at start, or store a number and press the main window's
 * Command33. They click options, type in Text1, use the right-click device menus and press
 * Command1 (OK) or Command2 (Cancel). They check ComPortNo, the serial link, the stored
 * StartUP/ComPort value and the messages shown.
 */
#include "panelfixture.h"
#include "port/storedport.h"
#include "ui/common/look.h"
#include "ui/common/twips.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSerialPort>
#include <QTextDocumentFragment>

#include <QTextDocument>
#include <csignal>
#include <sys/resource.h>

using namespace orvel;
using namespace std::chrono_literals;

class ComPortTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void laysOutTheDialog_data();
    void laysOutTheDialog();
    void firstStartWithNothingChosen();
    void choosingCom3OpensAndStoresIt();
    void typing12OpensPort12();
    void typing1Then6KeepsPort1();
    void optionAndTextBoxMayDisagree();
    void oddTextKeepsThePort_data();
    void oddTextKeepsThePort();
    void cancelAfterComReturnsToTheEarlierPort();
    void cancelWhenTheEarlierPortHasGone();
    void onlyASuccessfulOkStores();
    void aPortHeldElsewhereSaysSo();
    void aPortPulledBeforeOkSaysSo();
    void closeControlRunsNothing();
    void tooltipsNameTheDevice();
    void okKeepsHandEdits();
    void okTellsWhenTheChoiceCannotBeStored();
    void storeTextsAreShownAsPlainText();
    void anOptionsMenuPointsItAtADevicePresent();
    void theOtherBoxsMenuPointsTheTypedNumber();
    void aMissingDeviceListsWhatIsPresent();
    void forgettingAChoiceGoesBackToTheSystemsPort();
    void aChoiceTheStoreCannotTakeSaysWhy();
    void everyWindowAndMessageCarriesTheIcon();

private:
    // The context menu of a control of the dialog, as a right click opens it.
    QMenu *openMenu(QWidget *control);
    QAction *action(QMenu *menu, const QString &device);
    // An adapter with a stable name, as the system would list it.
    QString plugAdapter();

    ui::Form2 *startWithoutStoredPort();
    ui::Form2 *startOnPortThenPressCom(int number);
    QLineEdit *text1(ui::Form2 *dialog) { return dialog->findChild<QLineEdit *>(QStringLiteral("Text1")); }
    QRadioButton *option(ui::Form2 *dialog, const char *name)
    {
        return dialog->findChild<QRadioButton *>(QString::fromLatin1(name));
    }
    void type(ui::Form2 *dialog, const QString &keys) { QTest::keyClicks(text1(dialog), keys); }
    qint16 comPortNo() const { return m_panel->portChoice().ComPortNo; }
    QVariant storedPort() const { return m_temp->value(QStringLiteral("StartUP/ComPort")); }

    std::unique_ptr<test::TempStore> m_temp;
    std::unique_ptr<test::ProjectorEnd> m_com3;
    std::unique_ptr<test::ProjectorEnd> m_com4;
    std::unique_ptr<test::ProjectorEnd> m_com12;
    std::unique_ptr<test::ProjectorEnd> m_adapter;
    std::vector<port::PortFacts> m_present;
    std::unique_ptr<app::Panel> m_panel;
};

namespace {

// What Qt shows for a tooltip or a message box text: it takes the text as rich when it "might be".
QString shownAs(const QString &text)
{
    // Plain text comes back unchanged; text Qt would take as rich is parsed as HTML, so tags drop
    // out and entities such as &amp; read as '&', giving what the user actually reads.
    return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// Collects every visible top-level window named PortNotRemembered, so a test can check that
// exactly one such message, or none, is up.
QList<QMessageBox *> notRememberedBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == u"PortNotRemembered" && widget->isVisible())
            boxes.append(qobject_cast<QMessageBox *>(widget));
    }
    return boxes;
}

} // namespace

void ComPortTest::init()
{
    m_temp = std::make_unique<test::TempStore>();
    m_com3 = std::make_unique<test::ProjectorEnd>();
    m_com4 = std::make_unique<test::ProjectorEnd>();
    m_com12 = std::make_unique<test::ProjectorEnd>();
    // Each end is reached through a link named in the temporary folder; a failed link stops the
    // test before anything is started.
    QVERIFY(m_com3->linkAs(m_temp->folder() + QStringLiteral("/adapter-3")));
    QVERIFY(m_com4->linkAs(m_temp->folder() + QStringLiteral("/adapter-4")));
    QVERIFY(m_com12->linkAs(m_temp->folder() + QStringLiteral("/adapter-12")));
    const QString absent = QStringLiteral("/dev/orvel-no-such-device");
    // Every port from COM1 to COM15 first leads to a path that is not there, so only the three set
    // next can open a device.
    for (int n = 1; n <= 15; ++n)
        m_temp->set(QStringLiteral("Ports/COM%1").arg(n), absent);
    m_temp->set(QStringLiteral("Ports/COM3"), m_com3->devicePath());
    m_temp->set(QStringLiteral("Ports/COM4"), m_com4->devicePath());
    m_temp->set(QStringLiteral("Ports/COM12"), m_com12->devicePath());
    m_panel = std::make_unique<app::Panel>();
    // The devices present are those the test plugs in, not the machine's own.
    m_present.clear();
    // The lambda reads m_present on every listing, so a test can plug in or clear devices after
    // the panel is built; the by-id folder is where plugAdapter puts its stable name.
    m_panel->serialDevices().setSource([this] { return m_present; },
                                       {m_temp->folder() + QStringLiteral("/by-id")});
}

void ComPortTest::cleanup()
{
    // Teardown runs in reverse order of creation: the panel goes first because it holds the link
    // to the ends, and the store goes last.
    m_panel.reset();
    m_adapter.reset();
    m_com12.reset();
    m_com4.reset();
    m_com3.reset();
    m_temp.reset();
}

ui::Form2 *ComPortTest::startWithoutStoredPort()
{
    m_panel->start();
    ui::Form2 *dialog = m_panel->comPortDialog();
    // The dialog may be absent when start opened a stored port, so the wait happens only when
    // there is one; its result is deliberately dropped.
    if (dialog)
        (void)QTest::qWaitForWindowExposed(dialog);
    return dialog;
}

ui::Form2 *ComPortTest::startOnPortThenPressCom(int number)
{
    m_temp->set(QStringLiteral("StartUP/ComPort"), QString::number(number));
    m_panel->start();
    // Returns null when the stored port did not open, so the caller's QVERIFY fails instead of
    // clicking on a dialog that was never shown.
    if (!m_panel->serialLink().isOpen())
        return nullptr;
    test::click(&m_panel->mainWindow(), "Command33");
    return m_panel->comPortDialog();
}

void ComPortTest::laysOutTheDialog_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("text");

    QTest::newRow("Frame2") << QByteArray("Frame2") << QRect(360, 240, 1455, 2535) << "Com Port";
    QTest::newRow("Option3") << QByteArray("Option3") << QRect(180, 180, 1155, 315) << "COM1";
    QTest::newRow("Option4") << QByteArray("Option4") << QRect(180, 540, 1095, 255) << "COM2";
    QTest::newRow("Option5") << QByteArray("Option5") << QRect(180, 900, 975, 255) << "COM3";
    QTest::newRow("Option6") << QByteArray("Option6") << QRect(180, 1260, 1215, 255) << "COM4";
    QTest::newRow("Option7") << QByteArray("Option7") << QRect(180, 1620, 1335, 255) << "COM5";
    QTest::newRow("Text1") << QByteArray("Text1") << QRect(180, 2040, 375, 270) << "0";
    QTest::newRow("Label1") << QByteArray("Label1") << QRect(600, 2100, 615, 255) << "OTHER";
    QTest::newRow("OK") << QByteArray("Command1") << QRect(2040, 360, 735, 615) << "OK";
    QTest::newRow("Cancel") << QByteArray("Command2") << QRect(2040, 1320, 735, 615) << "Cancel";
}

void ComPortTest::laysOutTheDialog()
{
    QFETCH(QByteArray, name);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    ui::Form2 *dialog = startWithoutStoredPort();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("  COM PORT"));
    // The dialog's size, 3105 by 3150 twips, is fixed, and only the close button is offered.
    QCOMPARE(dialog->size(), ui::toPixels(3105, 3150));
    QVERIFY(!(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(dialog->windowFlags() & Qt::WindowCloseButtonHint);

    QWidget *widget = test::child(dialog, name.constData());
    QVERIFY(widget);
    // The expected rectangle is rebuilt from the twips row and converted with the same helper the
    // dialog uses.
    QCOMPARE(widget->geometry(), ui::toPixels({twips.left(), twips.top(), twips.width(), twips.height()}));
    // The widget's kind decides which text to compare: a group box title, a button caption, an
    // edit's content or a label.
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), text);
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->text(), text);
    else if (auto *edit = qobject_cast<QLineEdit *>(widget))
        QCOMPARE(edit->text(), text);
    else if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
}

void ComPortTest::firstStartWithNothingChosen()
{
    ui::Form2 *dialog = startWithoutStoredPort();
    QVERIFY(dialog);
    for (const char *name : {"Option3", "Option4", "Option5", "Option6", "Option7"})
        QVERIFY2(!option(dialog, name)->isChecked(), name);
    QCOMPARE(text1(dialog)->text(), QStringLiteral("0"));
    // The "0" starts out selected, so the first key typed replaces it.
    QCOMPARE(text1(dialog)->selectedText(), QStringLiteral("0"));

    // With nothing chosen, OK and Cancel each raise the retry message; the dialog stays, nothing
    // is stored and the main window is not shown.
    test::click(dialog, "Command1"); // OK, nothing chosen
    test::dismissRetry(dialog);
    test::click(dialog, "Command2"); // Cancel, no earlier port
    test::dismissRetry(dialog);

    QVERIFY(dialog->isVisible());
    QCOMPARE(comPortNo(), qint16(0));
    QVERIFY(!storedPort().isValid());
    QVERIFY(!m_panel->mainWindow().isVisible());
}

void ComPortTest::choosingCom3OpensAndStoresIt()
{
    ui::Form2 *dialog = startWithoutStoredPort();
    test::click(dialog, "Option5");
    QCOMPARE(comPortNo(), qint16(3));
    test::click(dialog, "Command1");

    QVERIFY(m_panel->serialLink().isOpen());
    QCOMPARE(m_panel->serialLink().device(), m_com3->devicePath());
    QCOMPARE(storedPort().toString(), QStringLiteral("3"));
    QTRY_VERIFY(!m_panel->comPortDialog());
    QVERIFY(QTest::qWaitForWindowExposed(&m_panel->mainWindow()));
    // Start-up ended at its failure: the intervals are still those of the window's definition.
    QCOMPARE(m_panel->monitor().timer2().intervalAsDuration(), 10000ms);

    test::click(&m_panel->mainWindow(), "Command44");
    // The power query is nine bytes, so reading nine shows it went to COM3's end.
    QCOMPARE(m_com3->read(9), QByteArray("POWR????\r"));
}

void ComPortTest::typing12OpensPort12()
{
    ui::Form2 *dialog = startWithoutStoredPort();
    type(dialog, QStringLiteral("12"));
    QCOMPARE(text1(dialog)->text(), QStringLiteral("12"));
    QCOMPARE(comPortNo(), qint16(12));
    test::click(dialog, "Command1");
    QVERIFY(m_panel->serialLink().isOpen());
    QCOMPARE(storedPort().toString(), QStringLiteral("12"));
    QTRY_VERIFY(!m_panel->comPortDialog());

    // Shown again: afresh, with no option marked and "0", while 12 stays in force.
    test::click(&m_panel->mainWindow(), "Command33");
    dialog = m_panel->comPortDialog();
    QVERIFY(dialog);
    for (const char *name : {"Option3", "Option4", "Option5", "Option6", "Option7"})
        QVERIFY2(!option(dialog, name)->isChecked(), name);
    QCOMPARE(text1(dialog)->text(), QStringLiteral("0"));
    QCOMPARE(comPortNo(), qint16(12));
    // The port in force is kept as the backup too, so a Cancel in this new dialog would return to
    // 12.
    QCOMPARE(m_panel->portChoice().ComPortBackup, qint16(12));
}

void ComPortTest::typing1Then6KeepsPort1()
{
    ui::Form2 *dialog = startWithoutStoredPort();
    type(dialog, QStringLiteral("1"));
    QCOMPARE(comPortNo(), qint16(1));
    // "1" then "6" makes "16", which is refused: the box goes back to a selected "0" and the port
    // stays 1.
    type(dialog, QStringLiteral("6"));
    QCOMPARE(text1(dialog)->text(), QStringLiteral("0"));
    QCOMPARE(comPortNo(), qint16(1));
    // The "0" is highlighted again, so the next key replaces it.
    type(dialog, QStringLiteral("4"));
    QCOMPARE(text1(dialog)->text(), QStringLiteral("4"));
    QCOMPARE(comPortNo(), qint16(4));
}

void ComPortTest::optionAndTextBoxMayDisagree()
{
    ui::Form2 *dialog = startWithoutStoredPort();
    // The option and the box are independent: typing 7 sets the port to 7 while Option4 stays
    // checked, and clicking Option4 again sets 2 without touching the box.
    test::click(dialog, "Option4"); // COM2
    text1(dialog)->selectAll();
    type(dialog, QStringLiteral("7"));
    QCOMPARE(comPortNo(), qint16(7));
    QVERIFY(option(dialog, "Option4")->isChecked());

    test::click(dialog, "Option4");
    QCOMPARE(comPortNo(), qint16(2));
    QCOMPARE(text1(dialog)->text(), QStringLiteral("7"));
}

void ComPortTest::oddTextKeepsThePort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("port");

    // Text that is not a number leaves both box and port (5) alone; refused numbers such as "256",
    // ten thousand nines or full-width 16 reset the box to "0" but keep port 5; accepted numbers
    // set the port despite leading zeros, blanks or full-width digits.
    QTest::newRow("emptied box") << ""
                                 << "" << 5;
    QTest::newRow("letters") << "abc"
                             << "abc" << 5;
    QTest::newRow("minus sign") << "-"
                                << "-" << 5;
    QTest::newRow("negative number") << "-3"
                                     << "-3" << 5;
    QTest::newRow("fraction") << "3.6"
                              << "3.6" << 5;
    QTest::newRow("exponent") << "1e3"
                              << "1e3" << 5;
    QTest::newRow("256") << "256"
                         << "0" << 5;
    QTest::newRow("a line of 10,000 digits") << QString(10000, u'9') << "0" << 5;
    QTest::newRow("a line of 10,000 letters") << QString(10000, u'x') << QString(10000, u'x') << 5;
    QTest::newRow("leading zeros") << "007"
                                   << "007" << 7;
    QTest::newRow("blanks around") << " 9 "
                                   << " 9 " << 9;
    // What a Japanese input method types: full-width digits and the ideographic space.
    QTest::newRow("full-width 3") << u"\uFF13"_qs << u"\uFF13"_qs << 3;
    QTest::newRow("full-width 12, ideographic space")
        << u"\u3000\uFF11\uFF12"_qs << u"\u3000\uFF11\uFF12"_qs << 12;
    QTest::newRow("full-width 16") << u"\uFF11\uFF16"_qs << "0" << 5;
}

void ComPortTest::oddTextKeepsThePort()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(int, port);
    ui::Form2 *dialog = startWithoutStoredPort();
    test::click(dialog, "Option7"); // COM5
    // Setting the text goes through the same check as typing, as each row's result shows.
    text1(dialog)->setText(text);
    QCOMPARE(text1(dialog)->text(), shown);
    QCOMPARE(comPortNo(), qint16(port));
    // The dialog still works.
    test::click(dialog, "Option5");
    test::click(dialog, "Command1");
    QVERIFY(m_panel->serialLink().isOpen());
}

void ComPortTest::cancelAfterComReturnsToTheEarlierPort()
{
    ui::Form2 *dialog = startOnPortThenPressCom(4);
    QVERIFY(dialog);
    // Opened while COM4 is in force, the dialog marks Option6; Option3 then sets the port to 1.
    QVERIFY(option(dialog, "Option6")->isChecked()); // COM4, the port in force
    test::click(dialog, "Option3");
    QCOMPARE(comPortNo(), qint16(1));

    test::click(dialog, "Command2");
    // Cancel returns to the backup, port 4, and opens it again, leaving the stored value as it
    // was.
    QCOMPARE(comPortNo(), qint16(4));
    QVERIFY(m_panel->serialLink().isOpen());
    QCOMPARE(m_panel->serialLink().device(), m_com4->devicePath());
    QCOMPARE(storedPort().toString(), QStringLiteral("4"));
    QTRY_VERIFY(!m_panel->comPortDialog());
}

void ComPortTest::cancelWhenTheEarlierPortHasGone()
{
    ui::Form2 *dialog = startOnPortThenPressCom(4);
    QVERIFY(dialog);
    test::click(dialog, "Option3");
    m_com4->close(); // the adapter is pulled while the dialog is open

    test::click(dialog, "Command2");
    // The earlier port cannot be reopened, so Cancel shows the retry message with its reason and
    // keeps the dialog up with port 4 chosen and the link closed.
    QVERIFY(dialog->retryMessage()->informativeText().contains(QStringLiteral("no such device")));
    test::dismissRetry(dialog);
    QCOMPARE(comPortNo(), qint16(4));
    QVERIFY(!m_panel->serialLink().isOpen());
    QVERIFY(dialog->isVisible());

    // The dialog still works: another port opens.
    test::click(dialog, "Option5");
    test::click(dialog, "Command1");
    QVERIFY(m_panel->serialLink().isOpen());
}

void ComPortTest::onlyASuccessfulOkStores()
{
    ui::Form2 *dialog = startWithoutStoredPort();
    // COM2 leads to the missing path, so OK fails: the port number changes but nothing is stored
    // until an OK succeeds.
    test::click(dialog, "Option4"); // COM2: nothing there
    test::click(dialog, "Command1");
    test::dismissRetry(dialog);
    QVERIFY(!storedPort().isValid());
    QCOMPARE(comPortNo(), qint16(2));

    test::click(dialog, "Option5");
    test::click(dialog, "Command1");
    QCOMPARE(storedPort().toString(), QStringLiteral("3"));
}

void ComPortTest::aPortHeldElsewhereSaysSo()
{
    ui::Form2 *dialog = startWithoutStoredPort();
    // A second open of COM3's device stands in for another program holding the port; its lock
    // names this test's own process id.
    auto other = std::make_unique<QSerialPort>(m_com3->devicePath());
    QVERIFY(other->open(QIODevice::ReadWrite));

    test::click(dialog, "Option5");
    test::click(dialog, "Command1");
    const QString why = dialog->retryMessage()->informativeText();
    QVERIFY(why.contains(QStringLiteral("held by another program")));
    // The other program's lock names it: here, this test itself.
    QVERIFY2(why.contains(QStringLiteral("(process %1;").arg(QCoreApplication::applicationPid())),
             qPrintable(why));
    test::dismissRetry(dialog);
    QVERIFY(!storedPort().isValid());

    // Once the other holder lets go, the same choice opens on the next OK and is stored.
    other.reset(); // the other program lets go
    test::click(dialog, "Command1");
    QVERIFY(m_panel->serialLink().isOpen());
    QCOMPARE(storedPort().toString(), QStringLiteral("3"));
}

void ComPortTest::aPortPulledBeforeOkSaysSo()
{
    ui::Form2 *dialog = startWithoutStoredPort();
    test::click(dialog, "Option5");
    // Closing the end before OK makes the open fail with "no such device"; typing 12 afterwards
    // opens a port that is still there.
    m_com3->close();
    test::click(dialog, "Command1");
    QVERIFY(dialog->retryMessage()->informativeText().contains(QStringLiteral("no such device")));
    test::dismissRetry(dialog);
    QVERIFY(!m_panel->serialLink().isOpen());
    QVERIFY(!storedPort().isValid());

    type(dialog, QStringLiteral("12"));
    test::click(dialog, "Command1");
    QVERIFY(m_panel->serialLink().isOpen());
    QCOMPARE(storedPort().toString(), QStringLiteral("12"));
}

void ComPortTest::closeControlRunsNothing()
{
    ui::Form2 *dialog = startOnPortThenPressCom(4);
    QVERIFY(dialog);
    test::click(dialog, "Option5");
    // The window's close button neither opens a port nor restores the earlier one: the link stays
    // closed, the port stays 3 and the stored value stays 4.
    dialog->close();
    QTRY_VERIFY(!m_panel->comPortDialog());
    QVERIFY(!m_panel->serialLink().isOpen());
    QCOMPARE(comPortNo(), qint16(3));
    QCOMPARE(storedPort().toString(), QStringLiteral("4"));

    // COM opens it afresh.
    test::click(&m_panel->mainWindow(), "Command33");
    QVERIFY(m_panel->comPortDialog());
    // The reopened dialog marks the option for the current port number, here 3.
    QVERIFY(option(m_panel->comPortDialog(), "Option5")->isChecked());
}

void ComPortTest::tooltipsNameTheDevice()
{
    ui::Form2 *dialog = startWithoutStoredPort();
    // Each tooltip reads "COMn opens " followed by the device that port number maps to.
    QCOMPARE(option(dialog, "Option5")->toolTip(), QStringLiteral("COM3 opens ") + m_com3->devicePath());
    type(dialog, QStringLiteral("12"));
    QCOMPARE(text1(dialog)->toolTip(), QStringLiteral("COM12 opens ") + m_com12->devicePath());
}

void ComPortTest::okKeepsHandEdits()
{
    // A hand-written store with comments, odd spacing, an unknown group and an unquoted value; a
    // successful OK may change only the ComPort value and must keep every other byte.
    const QByteArray before =
        "# projector room 2\n[Ports]\n; the USB adapter\nCOM3=" + m_com3->devicePath().toUtf8() +
        "\nCOM9 = \"/dev/odd\n\n[Zeta]\nunknown=1\n[StartUP]\nComPort=DATAC\nLater=x\n";
    m_temp->writeRaw(before);
    ui::Form2 *dialog = startWithoutStoredPort();
    QVERIFY(dialog);
    test::click(dialog, "Option5");
    test::click(dialog, "Command1");
    QVERIFY(m_panel->serialLink().isOpen());
    QCOMPARE(m_temp->readRaw(), QByteArray(before).replace("ComPort=DATAC", "ComPort=3"));
    QVERIFY(notRememberedBoxes().isEmpty());
}

void ComPortTest::okTellsWhenTheChoiceCannotBeStored()
{
    // No file may grow past 256 bytes, root or not: the port's lock file is made, the store is read,
    // but the new store (fifteen devices long) cannot be written.
    ui::Form2 *dialog = startWithoutStoredPort();
    // The store read before the limit is set serves both to prove a rewrite must pass 256 bytes
    // and to check afterwards that it is left whole.
    QVERIFY(dialog);
    const QByteArray before = m_temp->readRaw();
    QVERIFY(before.size() > 256);
    // RLIMIT_FSIZE of 256 makes any write past that size fail; ignoring SIGXFSZ turns that into a
    // write error instead of ending the process.
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    tight.rlim_cur = 256;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    test::click(dialog, "Option5");
    test::click(dialog, "Command1");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are restored right after the click, so the later store and test output can
    // be written.
    std::signal(SIGXFSZ, oldHandler);

    // The port is open and the dialog gone, as after any OK; one message says what was not done, and why.
    QVERIFY(m_panel->serialLink().isOpen());
    QTRY_VERIFY(!m_panel->comPortDialog());
    QTRY_COMPARE(notRememberedBoxes().size(), 1);
    QMessageBox *box = notRememberedBoxes().first();
    QCOMPARE(box->text(), QStringLiteral("COM3 is open, but will not be remembered"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Error"));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QCOMPARE(box->buttons().size(), 1);
    QVERIFY2(box->informativeText().contains(m_temp->filePath() + QStringLiteral(" cannot be written")),
             qPrintable(box->informativeText()));
    // The failed rewrite leaves the earlier file exactly as it was.
    QCOMPARE(m_temp->readRaw(), before); // the old store, whole
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_VERIFY(notRememberedBoxes().isEmpty());

    // Written the next time it can be.
    test::click(&m_panel->mainWindow(), "Command33");
    test::click(m_panel->comPortDialog(), "Command1");
    QCOMPARE(storedPort().toString(), QStringLiteral("3"));
    QVERIFY(notRememberedBoxes().isEmpty());
}

void ComPortTest::storeTextsAreShownAsPlainText()
{
    // Markup stored as a device path must show as literal text wherever it appears; shownAs
    // reproduces Qt's own reading of the string.
    const QString rich = QStringLiteral("<img src=\"/dev/zero\"><b>bold</b><a href=\"x\">link</a>");
    m_temp->set(QStringLiteral("Ports/COM2"), rich);
    m_temp->set(QStringLiteral("Ports/COM13"), rich);
    ui::Form2 *dialog = startWithoutStoredPort();
    QVERIFY(dialog);
    // Neither markup is a device that is present: the hint goes on to list those that are.
    QVERIFY2(shownAs(option(dialog, "Option4")->toolTip()).startsWith(QStringLiteral("COM2 opens ") + rich),
             qPrintable(option(dialog, "Option4")->toolTip()));
    type(dialog, QStringLiteral("13"));
    QVERIFY(shownAs(text1(dialog)->toolTip()).startsWith(QStringLiteral("COM13 opens ") + rich));

    test::click(dialog, "Option4");
    test::click(dialog, "Command1");
    QTRY_VERIFY(dialog->retryMessage()->isVisible());
    QVERIFY2(shownAs(dialog->retryMessage()->informativeText()).contains(rich),
             qPrintable(dialog->retryMessage()->informativeText()));
    test::dismissRetry(dialog);

    // The COM button tells of a lost port by the device's name, as it stands.
    Q_EMIT m_panel->serialLink().portLost(rich, QStringLiteral("<i>gone</i>"));
    // The portLost signal is emitted by hand with a markup device name and reason, and the COM
    // button must show both as plain text.
    QWidget *com = test::child(&m_panel->mainWindow(), "Command33");
    QVERIFY(shownAs(com->toolTip()).contains(rich + QStringLiteral(" (<i>gone</i>)")));
    QVERIFY(com->accessibleDescription().contains(rich));
}

QString ComPortTest::plugAdapter()
{
    // Plugs a new end under a stable-style name in the by-id folder; returns an empty string when
    // the link cannot be made.
    m_adapter = std::make_unique<test::ProjectorEnd>();
    QDir().mkpath(m_temp->folder() + QStringLiteral("/by-id"));
    const QString stable = m_temp->folder() + QStringLiteral("/by-id/usb-Maker_UART_A1B2-if00-port0");
    if (!m_adapter->linkAs(stable))
        return {};
    // m_present lists the link's canonical target with maker text that carries markup and '&',
    // plus COM12's end with no facts at all.
    const QString system = QFileInfo(stable).canonicalFilePath();
    // What a device says of itself is text, markup and all.
    m_present = {
        {system, QStringLiteral("<b>Maker</b> & Co"), QStringLiteral("USB UART"), QStringLiteral("A1B2")},
        {m_com12->devicePath(), {}, {}, {}}};
    return stable;
}

QMenu *ComPortTest::openMenu(QWidget *control)
{
    // A mouse context-menu event at (4, 4) opens the control's menu as a right click would; the
    // menu is then found by its object name, and null is returned when none is visible.
    const QPoint at(4, 4);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, control->mapToGlobal(at));
    QApplication::sendEvent(control, &event);
    QMenu *menu = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == u"DeviceMenu" && widget->isVisible())
            menu = qobject_cast<QMenu *>(widget);
    }
    return menu;
}

QAction *ComPortTest::action(QMenu *menu, const QString &device)
{
    // Actions carry their device path as data, and the first action whose data matches is
    // returned, or null if none does.
    const QList<QAction *> actions = menu->actions();
    for (QAction *candidate : actions) {
        if (candidate->data().toString() == device)
            return candidate;
    }
    return nullptr;
}

void ComPortTest::anOptionsMenuPointsItAtADevicePresent()
{
    const QString stable = plugAdapter();
    QVERIFY(!stable.isEmpty());
    ui::Form2 *dialog = startWithoutStoredPort();
    QMenu *menu = openMenu(option(dialog, "Option3")); // COM1
    QVERIFY(menu);
    QAction *adapter = action(menu, stable);
    // An ampersand in action text marks a shortcut, so the maker's "&" appears doubled as "&&" in
    // the stored text.
    QVERIFY(adapter);
    // The stable name first, then the device it is and what the system says of it, as written.
    QCOMPARE(adapter->text(), QStringLiteral("%1 (%2, <b>Maker</b> && Co, USB UART, serial A1B2)")
                                  .arg(stable, QFileInfo(stable).canonicalFilePath()));
    QCOMPARE(menu->actions().indexOf(adapter), 1);
    QVERIFY(action(menu, m_com12->devicePath()));
    QVERIFY(!adapter->isChecked());

    adapter->trigger();
    menu->close();
    QCOMPARE(m_temp->value(QStringLiteral("Ports/COM1")).toString(), stable);
    QVERIFY(option(dialog, "Option3")->isChecked());
    QCOMPARE(comPortNo(), qint16(1));
    // Triggering writes the stable name as COM1's device, checks Option3, sets the port to 1 and
    // updates the tooltip at once.
    QCOMPARE(option(dialog, "Option3")->toolTip(), QStringLiteral("COM1 opens ") + stable);

    test::click(dialog, "Command1");
    QVERIFY(m_panel->serialLink().isOpen());
    QCOMPARE(storedPort().toString(), QStringLiteral("1"));
    test::click(&m_panel->mainWindow(), "Command44");
    QCOMPARE(m_adapter->read(9), QByteArray("POWR????\r"));

    // Shown again, the menu marks the device in use.
    test::click(&m_panel->mainWindow(), "Command33");
    menu = openMenu(option(m_panel->comPortDialog(), "Option3"));
    QVERIFY(menu);
    // In a newly shown dialog the menu checks the action for the device now in use.
    QVERIFY(action(menu, stable)->isChecked());
    menu->close();
}

void ComPortTest::theOtherBoxsMenuPointsTheTypedNumber()
{
    const QString stable = plugAdapter();
    ui::Form2 *dialog = startWithoutStoredPort();
    QMenu *menu = openMenu(text1(dialog));
    QVERIFY(menu);
    // With "0" in the box there is no number to point; the box's own editing entries stay.
    QVERIFY(!action(menu, stable));
    // More than three entries remain: the line edit's standard editing actions.
    QVERIFY(menu->actions().size() > 3);
    menu->close();

    type(dialog, QStringLiteral("9"));
    menu = openMenu(text1(dialog));
    QVERIFY(menu);
    QVERIFY(action(menu, stable));
    action(menu, stable)->trigger();
    menu->close();
    QCOMPARE(m_temp->value(QStringLiteral("Ports/COM9")).toString(), stable);
    QCOMPARE(text1(dialog)->text(), QStringLiteral("9"));
    QCOMPARE(text1(dialog)->toolTip(), QStringLiteral("COM9 opens ") + stable);
    test::click(dialog, "Command1");
    QVERIFY(m_panel->serialLink().isOpen());
    QCOMPARE(storedPort().toString(), QStringLiteral("9"));
}

void ComPortTest::aMissingDeviceListsWhatIsPresent()
{
    const QString stable = plugAdapter();
    ui::Form2 *dialog = startWithoutStoredPort();
    const QString tip = option(dialog, "Option4")->toolTip(); // COM2: mapped to a device that is not there
    // The tooltip is turned into plain text the way Qt would read it, so the test compares what is
    // shown rather than the raw string.
    QTextDocument shown;
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    const QString text = shown.toPlainText();
    // The hint names the missing device and goes on to list each present device with what it says
    // of itself.
    QVERIFY2(text.startsWith(QStringLiteral("COM2 opens /dev/orvel-no-such-device, which is not present.")),
             qPrintable(text));
    QVERIFY2(text.contains(stable) && text.contains(QStringLiteral("<b>Maker</b> & Co")), qPrintable(text));
    QVERIFY(text.contains(m_com12->devicePath()));

    test::click(dialog, "Option4");
    test::click(dialog, "Command1");
    const QString why = dialog->retryMessage()->informativeText();
    QVERIFY2(why.contains(QStringLiteral("no such device")) && why.contains(stable), qPrintable(why));
    // The retry message is plain text, so device strings with markup are shown literally.
    QCOMPARE(dialog->retryMessage()->textFormat(), Qt::PlainText);
    test::dismissRetry(dialog);

    // Nothing present: said so.
    m_present.clear();
    test::click(dialog, "Command1");
    QVERIFY(
        dialog->retryMessage()->informativeText().contains(QStringLiteral("No serial device is present.")));
    test::dismissRetry(dialog);
}

void ComPortTest::forgettingAChoiceGoesBackToTheSystemsPort()
{
    const QString stable = plugAdapter();
    ui::Form2 *dialog = startWithoutStoredPort();
    QMenu *menu = openMenu(option(dialog, "Option5")); // COM3, named in the store
    QVERIFY(menu);
    // The device named now is marked, the adapter not.
    QVERIFY(!action(menu, stable)->isChecked());
    auto *forget = menu->findChild<QAction *>(QStringLiteral("ForgetDevice"));
    QVERIFY(forget);
    forget->trigger();
    menu->close();
    // Forgetting the mapping puts COM3 back on the system's own device, /dev/ttyS2, and the
    // tooltip follows.
    QCOMPARE(port::deviceForPort(m_panel->store(), 3), QStringLiteral("/dev/ttyS2"));
    QVERIFY(option(dialog, "Option5")->toolTip().startsWith(QStringLiteral("COM3 opens /dev/ttyS2")));
}

void ComPortTest::aChoiceTheStoreCannotTakeSaysWhy()
{
    const QString stable = plugAdapter();
    ui::Form2 *dialog = startWithoutStoredPort();
    // The store's file turns into a folder: it can be neither read nor written.
    QVERIFY(QFile::remove(m_temp->filePath()));
    QVERIFY(QDir().mkpath(m_temp->filePath()));
    QMenu *menu = openMenu(option(dialog, "Option3")); // COM1
    QVERIFY(menu);
    action(menu, stable)->trigger();
    menu->close();
    // The failure is reported in a plain-text box that names the port, the stable name and the
    // store's path.
    auto *box = dialog->findChild<QMessageBox *>(QStringLiteral("DeviceNotMapped"));
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(QStringLiteral("COM1 could not be pointed at %1: ").arg(stable)),
             qPrintable(box->text()));
    QVERIFY2(box->text().contains(m_temp->filePath()), qPrintable(box->text()));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    // Nothing was chosen.
    QVERIFY(!option(dialog, "Option3")->isChecked());
    QCOMPARE(comPortNo(), qint16(0));
    box->close();
}

void ComPortTest::everyWindowAndMessageCarriesTheIcon()
{
    const QIcon icon = ui::panelIcon();
    // Drawn at each size a desktop asks for, on a transparent ground.
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QImage image = icon.pixmap(size, size).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        QVERIFY(image.hasAlphaChannel());
        // Corners are fully transparent and the centre fully opaque at every size.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(size - 1, size - 1)), 0);
        QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }

    ui::Form2 *dialog = startWithoutStoredPort();
    test::click(dialog, "Command1"); // nothing chosen: "Retry Comport"
    QTRY_VERIFY(dialog->retryMessage()->isVisible());
    // Matching cache keys show that each window carries the same icon as panelIcon, not merely one
    // that looks alike.
    for (QWidget *window : {static_cast<QWidget *>(dialog), static_cast<QWidget *>(dialog->retryMessage()),
                            static_cast<QWidget *>(&m_panel->mainWindow())})
        QVERIFY2(window->windowIcon().cacheKey() == icon.cacheKey(), qPrintable(window->objectName()));
    test::dismissRetry(dialog);
}

QTEST_MAIN(ComPortTest)
#include "tst_comport.moc"
