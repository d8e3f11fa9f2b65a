/*
 * Drives app::Panel through start-up, queries, view switching, port loss and shutdown, against a
 * fake projector end whose device path a temporary settings store names as COM1. Each test builds
 * the store, the projector end and then the panel in init, and tears them down in reverse order in
 * cleanup. Tests either store ComPort=1 through startOnPort1 or write a whole raw store file, call
 * start, and then check the main window Form1, the port dialog Form2, the serial link state and
 * the monitor's two timers. The timer slots are called directly, so the tests do not wait for the
 * intervals.
 */
#include "panelfixture.h"
#include "ser2net.h"
#include "ui/common/twips.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace orvel;
using namespace std::chrono_literals;

// QTest runs each private slot as a test function, and a slot ending in _data supplies the rows
// for the test of the same name; init and cleanup run around every test function, once for each
// data row.
class StartUpTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void startsOnTheStoredPort();
    void runsOneQueryEndToEnd();
    void showsTheDialogWhenStartUpFails_data();
    void showsTheDialogWhenStartUpFails();
    void showsTheDialogWhenAServerFailsAfterStartUp_data();
    void showsTheDialogWhenAServerFailsAfterStartUp();
    void startsThroughHandEdits_data();
    void startsThroughHandEdits();
    void startsWithoutAStoreThatIsNoStore_data();
    void startsWithoutAStoreThatIsNoStore();
    void placesTheMainWindowControls_data();
    void placesTheMainWindowControls();
    void switchesTheViewWithCtrlH_data();
    void switchesTheViewWithCtrlH();
    void ctrlHStillReachesTheFocusedControl();
    void endAndCloseRequestCloseThePort_data();
    void endAndCloseRequestCloseThePort();
    void comClosesThePortAndOpensTheDialogModeless();
    void staysUsableWhenThePortVanishes();
    void comDuringTheWatchWins();

private:
    // Stores port number 1 as text, starts the panel, and requires an open link and an exposed
    // main window before the calling test goes on.
    void startOnPort1();
    // Looks the child up by object name anywhere under the main window; qobject_cast yields null
    // when the child is missing or is not a QLabel.
    QLabel *label(const char *name)
    {
        return qobject_cast<QLabel *>(test::child(&m_panel->mainWindow(), name));
    }

    // Temporary settings store that the panel reads at start; tests fill it through set or
    // writeRaw.
    std::unique_ptr<test::TempStore> m_temp;
    // Fake projector end; its device path is what the store maps port numbers to.
    std::unique_ptr<test::ProjectorEnd> m_projector;
    // Panel under test, created only after the store already names the projector as COM1.
    std::unique_ptr<app::Panel> m_panel;
};

void StartUpTest::init()
{
    m_temp = std::make_unique<test::TempStore>();
    m_projector = std::make_unique<test::ProjectorEnd>();
    // If the fake end could not be made, init fails and QTest skips the test function.
    QVERIFY(m_projector->isValid());
    // Only the port map is stored here; tests that call start without startOnPort1 decide the
    // ComPort value themselves.
    m_temp->set(QStringLiteral("Ports/COM1"), m_projector->devicePath());
    m_panel = std::make_unique<app::Panel>();
}

void StartUpTest::cleanup()
{
    // The panel goes first so that it lets go of the port before the projector end is destroyed;
    // the store goes last.
    m_panel.reset();
    m_projector.reset();
    m_temp.reset();
}

void StartUpTest::startOnPort1()
{
    m_temp->set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    m_panel->start();
    QVERIFY(m_panel->serialLink().isOpen());
    QVERIFY(QTest::qWaitForWindowExposed(&m_panel->mainWindow()));
}

void StartUpTest::startsOnTheStoredPort()
{
    startOnPort1();
    ui::Form1 &form = m_panel->mainWindow();
    QVERIFY(!m_panel->comPortDialog());
    // A clean start keeps the chosen number 1 and leaves ComPortBackup at 0; pressing COM later
    // copies the number into it.
    QCOMPARE(m_panel->portChoice().ComPortNo, qint16(1));
    QCOMPARE(m_panel->portChoice().ComPortBackup, qint16(0));

    // The start-up regime, both timers still disabled.
    QCOMPARE(m_panel->monitor().timer2().intervalAsDuration(), 1000ms);
    // A successful start sets 1000 ms and 1200 ms; a failed start leaves 10000 ms and 10500 ms, as
    // showsTheDialogWhenStartUpFails checks.
    QCOMPARE(m_panel->monitor().timer4().intervalAsDuration(), 1200ms);
    QVERIFY(!m_panel->monitor().timer2().isActive() && !m_panel->monitor().timer4().isActive());

    // Compact, centred across, 1350 twips above the vertical centre.
    QCOMPARE(form.outerHeightTwips(), 5000);
    // Worked example: if the screen height converts to 16200 twips, the expected top is (16200 -
    // 5000) / 2 - 1350 = 4250 twips, which is then converted back to pixels; the width term uses
    // the window's own frame width in twips.
    const QSize screen = form.screen()->geometry().size();
    const int outerWidth = ui::twips(form.frameGeometry().width());
    QCOMPARE(form.frameGeometry().left(), ui::px((ui::twips(screen.width()) - outerWidth) / 2));
    QCOMPARE(form.frameGeometry().top(), ui::px((ui::twips(screen.height()) - 5000) / 2 - 1350));

    auto *keystone = form.findChild<QComboBox *>(QStringLiteral("Combo1"));
    // 161 entries with index 80 selected puts the selection in the middle, with 80 entries on each
    // side.
    QCOMPARE(keystone->count(), 161);
    QCOMPARE(keystone->currentIndex(), 80);
    QCOMPARE(keystone->currentText(), QStringLiteral("  00"));
    // QVERIFY2 reports the name of whichever of the seven buttons is disabled.
    for (const char *name :
         {"Command23", "Command5", "Command7", "Command8", "Command14", "Command15", "Command19"})
        QVERIFY2(test::child(&form, name)->isEnabled(), name);
    // Nothing is awaited and no repeat runs right after start.
    QCOMPARE(m_panel->monitor().waitReply(), quint8(0));
    QCOMPARE(form.repeatMode(), quint8(0));
}

void StartUpTest::runsOneQueryEndToEnd()
{
    startOnPort1();
    // Command44 is the Power Status button in the placement table; the projector should receive
    // exactly the 9 bytes of the query.
    test::click(&m_panel->mainWindow(), "Command44");
    QCOMPARE(m_projector->read(9), QByteArray("POWR????\r"));
    QCOMPARE(m_panel->monitor().lastCommand(), QByteArray("POWR????\r"));
    // The transmit display spaces out each character and shows the carriage return as [CR];
    // Label28 is the [CR] legend.
    QCOMPARE(label("Label11")->text(), QStringLiteral(" P O W R ? ? ? ?  [CR] "));
    QVERIFY(label("Label28")->isVisibleTo(&m_panel->mainWindow()));

    // The reply has three leading spaces, which the receive display shows as underscores.
    m_projector->write("   1\r");
    // The reply arrives through the event loop, so the text is polled rather than read at once.
    QTRY_COMPARE(label("Label12")->text(), QStringLiteral(" _ _ _ 1  [CR] "));
    // Label27 explains the space mark and Label19 the ACK mark; the reply has spaces but no ACK,
    // so only the first is shown.
    QVERIFY(label("Label27")->isVisibleTo(&m_panel->mainWindow()));
    QVERIFY(!label("Label19")->isVisibleTo(&m_panel->mainWindow()));

    // The reply wait ends: legends hidden, the reply stays; then the displays clear.
    m_panel->monitor().Timer2_Timer();
    // Ending the reply wait hides both legends but leaves the received text.
    QVERIFY(!label("Label27")->isVisibleTo(&m_panel->mainWindow()));
    QVERIFY(!label("Label28")->isVisibleTo(&m_panel->mainWindow()));
    QCOMPARE(label("Label12")->text(), QStringLiteral(" _ _ _ 1  [CR] "));
    // The second timer clears the transmit and receive displays and the status text in Label25.
    m_panel->monitor().Timer4_Timer();
    QCOMPARE(label("Label11")->text(), QString());
    QCOMPARE(label("Label12")->text(), QString());
    QCOMPARE(label("Label25")->text(), QString());
}

void StartUpTest::showsTheDialogWhenStartUpFails_data()
{
    // Each row is the whole raw content of the store file.
    QTest::addColumn<QByteArray>("storeFile");

    // The same missing path is mapped to COM15 and COM4, so stored numbers that resolve to those
    // ports fail to open rather than being rejected outright.
    const QString absent = QStringLiteral("/dev/orvel-no-such-device");
    const auto stored = [&](const char *value) {
        return QByteArray("[Ports]\n") + "COM15=" + absent.toLatin1() + "\nCOM4=" + absent.toLatin1() +
               "\n[StartUP]\nComPort=" + value + "\n";
    };
    // An empty file holds no ComPort at all.
    QTest::newRow("no stored number") << QByteArray();
    QTest::newRow("DATAC") << stored("DATAC");
    QTest::newRow("empty") << stored("");
    QTest::newRow("zero") << stored("0");
    QTest::newRow("negative") << stored("-2");
    QTest::newRow("sixteen") << stored("16");
    // 99999999 lies far beyond the qint16 range of the port number, which tops out at 32767.
    QTest::newRow("too large for 16 bits") << stored("99999999");
    QTest::newRow("bytes that are not text") << stored("\xff\xfe\x01");
    QTest::newRow("port 15 does not open") << stored("15");
    // As the row name says, 3.6 counts as port 4, and COM4 names the missing path.
    QTest::newRow("3.6 is port 4, which does not open") << stored("3.6");
    // Fifty thousand nested openings, each with its closing parenthesis; start-up must still end
    // in the dialog.
    const QByteArray nested = QByteArray("@Variant(").repeated(50000) + QByteArray(")").repeated(50000);
    QTest::newRow("a typed value nested 50000 deep") << stored(nested.constData());
}

void StartUpTest::showsTheDialogWhenStartUpFails()
{
    QFETCH(QByteArray, storeFile);
    // The raw bytes replace whatever init stored through set.
    m_temp->writeRaw(storeFile);
    ui::Form1 &form = m_panel->mainWindow();
    // The designed geometry is taken before start so that the position after the dialog closes can
    // be compared with it.
    const QRect designed = form.geometry();

    m_panel->start();
    ui::Form2 *dialog = m_panel->comPortDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // A failed start blocks the whole application; a dialog opened with COM is instead non-modal.
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    QVERIFY(!form.isVisible());
    QVERIFY(dialog->retryMessage()->isHidden()); // no message comes first
    QVERIFY(!m_panel->serialLink().isOpen());

    // Closed by its own control: the main window appears as start-up left it.
    dialog->close();
    // The dialog pointer clears only after events are processed, so it is polled.
    QTRY_VERIFY(!m_panel->comPortDialog());
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.outerHeightTwips(), 5000);
    QCOMPARE(form.geometry().topLeft(), designed.topLeft());
    QCOMPARE(m_panel->monitor().timer2().intervalAsDuration(), 10000ms);
    QCOMPARE(m_panel->monitor().timer4().intervalAsDuration(), 10500ms);
    // No keystone entry is selected after a failed start, unlike index 80 on success.
    QCOMPARE(form.findChild<QComboBox *>(QStringLiteral("Combo1"))->currentIndex(), -1);
    QVERIFY(!m_panel->serialLink().isOpen());

    // And stays usable: a send with the port closed is shown and marked unanswered.
    test::click(&form, "Command44");
    // The send is still shown even though the link is closed.
    QCOMPARE(label("Label11")->text(), QStringLiteral(" P O W R ? ? ? ?  [CR] "));
    m_panel->monitor().Timer2_Timer();
    // With no reply, ending the wait marks the receive display as unanswered.
    QCOMPARE(label("Label12")->text(), QStringLiteral(" X X X X "));
}

void StartUpTest::showsTheDialogWhenAServerFailsAfterStartUp_data()
{
    QTest::addColumn<QByteArray>("storeFile");
    const auto server = [](const QString &address) {
        // Port 15 names a network address instead of a local device.
        return "[Ports]\nCOM15=" + address.toLatin1() + "\n[StartUP]\nComPort=15\n";
    };
    // freeTcpPort yields a port with no listener, so the connection is refused.
    QTest::newRow("port 15 names a server that refuses")
        << server(QStringLiteral("tcp://127.0.0.1:%1").arg(test::freeTcpPort()));
    // The .invalid top-level domain never resolves, so the host lookup fails.
    QTest::newRow("port 15 names an unknown host")
        << server(QStringLiteral("rfc2217://no-such-projector.invalid:4001"));
}

void StartUpTest::showsTheDialogWhenAServerFailsAfterStartUp()
{
    // Start-up never waits for the network: the window is up at once, saying that the port
    // connects, and the failure then brings up the port dialog as a failed open does.
    QFETCH(QByteArray, storeFile);
    m_temp->writeRaw(storeFile);
    ui::Form1 &form = m_panel->mainWindow();
    m_panel->start();
    QVERIFY(form.isVisible());
    QVERIFY(!m_panel->comPortDialog());
    // The link is still connecting when start returns, which is why no dialog is up yet.
    QVERIFY(m_panel->serialLink().isOpening());
    QVERIFY(form.windowTitle().endsWith(QLatin1String(" - connecting COM15")));
    QCOMPARE(form.outerHeightTwips(), 5000);

    // Up to 20 s is allowed because a refusal or a failed lookup takes a variable time to surface.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->comPortDialog() && m_panel->comPortDialog()->isVisible(), 20000);
    ui::Form2 *dialog = m_panel->comPortDialog();
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    QVERIFY(!m_panel->serialLink().isOpen());
    // The title suffix switches from connecting to no port open once the failure is known.
    QVERIFY(form.windowTitle().endsWith(QLatin1String(" - no port open")));
    dialog->close();
    QTRY_VERIFY(!m_panel->comPortDialog());
    QVERIFY(form.isVisible());
}

void StartUpTest::startsThroughHandEdits_data()
{
    QTest::addColumn<QByteArray>("storeFile"); // DEVICE: the projector's device
    const QByteArray nested = QByteArray("@Variant(").repeated(50000) + QByteArray(")").repeated(50000);
    // The deep nesting sits in a section that start-up does not need, so port 1 must still be
    // found.
    QTest::newRow("a typed value nested 50000 deep elsewhere")
        << "[Other]\nx=" + nested + "\n[Ports]\nCOM1=DEVICE\n[StartUP]\nComPort=1\n";
    // The open quote in an earlier section must not swallow the sections after it.
    QTest::newRow("an unbalanced quote above StartUP")
        << QByteArray("[Notes]\nwho=\"me\n[Ports]\nCOM1=DEVICE\n[StartUP]\nComPort=1\n");
    // Here a comment line leads, StartUP comes before Ports, the number carries a stray opening
    // quote and the device path is quoted.
    QTest::newRow("ComPort=\"1 and a quoted device")
        << QByteArray("; by hand\n[StartUP]\nComPort=\"1\n[Ports]\nCOM1=\"DEVICE\"\n");
}

void StartUpTest::startsThroughHandEdits()
{
    QFETCH(QByteArray, storeFile);
    // QByteArray::replace edits storeFile in place, so the later comparison uses the bytes
    // actually written.
    m_temp->writeRaw(storeFile.replace("DEVICE", m_projector->devicePath().toUtf8()));
    m_panel->start();
    QVERIFY(!m_panel->comPortDialog());
    QVERIFY(m_panel->serialLink().isOpen());
    QCOMPARE(m_panel->portChoice().ComPortNo, qint16(1));
    // The file must be byte-for-byte unchanged after start.
    QCOMPARE(m_temp->readRaw(), storeFile); // start-up never writes
}

void StartUpTest::startsWithoutAStoreThatIsNoStore_data()
{
    QTest::addColumn<bool>("fifo"); // else far too large
    QTest::newRow("a FIFO at the store's path") << true;
    QTest::newRow("a 50 MB store") << false;
}

void StartUpTest::startsWithoutAStoreThatIsNoStore()
{
    QFETCH(bool, fifo);
    if (fifo) {
        // The store's folder may not exist yet, and any existing file must go, or mkfifo fails.
        QDir().mkpath(QFileInfo(m_temp->filePath()).path());
        QFile::remove(m_temp->filePath());
        // A FIFO opened for reading blocks until a writer appears, so the panel must not open this
        // path as a file.
        QCOMPARE(::mkfifo(QFile::encodeName(m_temp->filePath()).constData(), 0600), 0);
    } else {
        // Valid content comes first, followed by 50 * 1024 * 1024 = 52428800 bytes of semicolons,
        // so only the size should lead to refusal.
        m_temp->writeRaw("[StartUP]\nComPort=1\n[Ports]\nCOM1=" + m_projector->devicePath().toUtf8() + "\n" +
                         QByteArray(50 * 1024 * 1024, ';'));
    }
    const test::HangGuard guard(30);
    // The same fragment is expected both in the warning and in the dialog's tooltip.
    const QString why = fifo ? QStringLiteral("is not a regular file") : QStringLiteral("far more than");
    // QTest fails the test if this warning is not emitted, and keeps it out of the log if it is.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^The settings store is not used: .*") + why));
    m_panel->start();
    // The panel goes on without its store: the port dialog, as for a first start, which tells why.
    ui::Form2 *dialog = m_panel->comPortDialog();
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(!m_panel->serialLink().isOpen());
    // The reason appears on Option3's tooltip, together with the store's path.
    const QString hint = test::child(dialog, "Option3")->toolTip();
    QVERIFY2(hint.contains(QStringLiteral("(the settings store is not used: ") + m_temp->filePath()) &&
                 hint.contains(why),
             qPrintable(hint));
    dialog->close();
    QTRY_VERIFY(!m_panel->comPortDialog());
    QVERIFY(QTest::qWaitForWindowExposed(&m_panel->mainWindow()));
}

void StartUpTest::placesTheMainWindowControls_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QRect>("twips"); // left, top, width, height
    QTest::addColumn<QString>("text");

    // Each row gives an object name, the rectangle in twips relative to the parent, and the
    // expected caption; frames and displays carry an empty caption.
    QTest::newRow("Frame9") << QByteArray("Frame9") << QRect(120, 4700, 3855, 948) << QString();
    QTest::newRow("Label9") << QByteArray("Label9") << QRect(120, 240, 435, 255) << "TxD";
    QTest::newRow("Label10") << QByteArray("Label10") << QRect(120, 612, 435, 255) << "RxD";
    QTest::newRow("Label11") << QByteArray("Label11") << QRect(600, 195, 3135, 300) << QString();
    QTest::newRow("Label12") << QByteArray("Label12") << QRect(585, 555, 3135, 300) << QString();
    QTest::newRow("Label28") << QByteArray("Label28") << QRect(120, 5705, 3495, 255)
                             << "[CR] :Carriage Return Code (0x0D)";
    QTest::newRow("Label19") << QByteArray("Label19") << QRect(120, 5880, 3495, 255)
                             << "[ACK]:ACKnowledge Code (0x06)";
    QTest::newRow("Label27") << QByteArray("Label27") << QRect(120, 6100, 2295, 255)
                             << "_ :Space Code (0x20)";
    QTest::newRow("Frame15") << QByteArray("Frame15") << QRect(120, 6450, 5745, 560) << QString();
    QTest::newRow("Label26") << QByteArray("Label26") << QRect(120, 210, 855, 180) << "STATUS";
    QTest::newRow("Label25") << QByteArray("Label25") << QRect(1020, 135, 4590, 285) << QString();
    // Button rows are named by caption so that a failure reads as the control the operator sees.
    QTest::newRow("END") << QByteArray("Command16") << QRect(9000, 3840, 1500, 375) << "END";
    QTest::newRow("COM") << QByteArray("Command33") << QRect(6000, 6600, 1850, 375) << "COM";
    QTest::newRow("Power Status") << QByteArray("Command44") << QRect(4200, 4680, 1980, 346)
                                  << "Power Status";
    QTest::newRow("Frame6") << QByteArray("Frame6") << QRect(1440, 1680, 3520, 2655) << QString();
    QTest::newRow("Dot By Dot") << QByteArray("Command7") << QRect(2220, 1340, 1200, 300) << "Dot By Dot";
    QTest::newRow("Frame10") << QByteArray("Frame10") << QRect(5040, 3350, 3705, 960) << QString();
}

void StartUpTest::placesTheMainWindowControls()
{
    QFETCH(QByteArray, name);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    ui::Form1 &form = m_panel->mainWindow();
    QCOMPARE(form.windowTitle(), QStringLiteral("ORVEL  ORV-5600  Ver.2.0"));
    // The window width is fixed at 10725 twips converted to pixels.
    QCOMPARE(form.width(), ui::px(10725));
    QWidget *widget = test::child(&form, name.constData());
    QVERIFY(widget);
    // geometry() is relative to the parent widget, so each rectangle is checked within its own
    // frame.
    QCOMPARE(widget->geometry(), ui::toPixels({twips.left(), twips.top(), twips.width(), twips.height()}));
    // Only labels and buttons have their text checked; frames are checked by geometry alone.
    if (auto *labelWidget = qobject_cast<QLabel *>(widget))
        QCOMPARE(labelWidget->text(), text);
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->text(), text);
}

void StartUpTest::switchesTheViewWithCtrlH_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("height");

    // Only plain Ctrl+H switches to the 7515-twip view; any extra modifier or another letter
    // leaves the compact 5000.
    QTest::newRow("Ctrl+H") << int(Qt::Key_H) << Qt::KeyboardModifiers(Qt::ControlModifier) << 7515;
    QTest::newRow("H") << int(Qt::Key_H) << Qt::KeyboardModifiers() << 5000;
    QTest::newRow("Shift+H") << int(Qt::Key_H) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 5000;
    QTest::newRow("Ctrl+Shift+H") << int(Qt::Key_H) << (Qt::ControlModifier | Qt::ShiftModifier) << 5000;
    QTest::newRow("Ctrl+Alt+H") << int(Qt::Key_H) << (Qt::ControlModifier | Qt::AltModifier) << 5000;
    QTest::newRow("Ctrl+J") << int(Qt::Key_J) << Qt::KeyboardModifiers(Qt::ControlModifier) << 5000;
}

void StartUpTest::switchesTheViewWithCtrlH()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, height);
    startOnPort1();
    ui::Form1 &form = m_panel->mainWindow();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // Whichever control has the focus, the window sees the key first.
    for (const char *focus : {"Command44", "Combo1"}) {
        QWidget *control = test::child(&form, focus);
        control->setFocus();
        // The focus widget may be the combo's inner line edit rather than the combo itself, so the
        // key goes to whatever actually has the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
        QCOMPARE(form.outerHeightTwips(), height);
        if (height != 5000) {
            // A second Ctrl+H returns to the compact view, so the next pass starts from 5000
            // again.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
            QCOMPARE(form.outerHeightTwips(), 5000);
        }
    }
    // After switching back, the window sits at its start-up position again.
    QCOMPARE(form.frameGeometry().top(),
             ui::px((ui::twips(form.screen()->geometry().height()) - 5000) / 2 - 1350));
}

namespace {

// Records the key presses a control receives.
class KeyRecorder final : public QObject
{
public:
    // Key combinations are kept in the order they arrive, including the press of the Ctrl key
    // itself.
    QList<QKeyCombination> keys;

protected:
    // Returning false lets every event go on to the control; the filter only watches.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            keys.append(static_cast<QKeyEvent *>(event)->keyCombination());
        return false;
    }
};

} // namespace

void StartUpTest::ctrlHStillReachesTheFocusedControl()
{
    startOnPort1();
    ui::Form1 &form = m_panel->mainWindow();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The filter goes on the combo's line edit, because that is the widget holding the focus.
    QWidget *editor = form.findChild<QComboBox *>(QStringLiteral("Combo1"))->lineEdit();
    editor->setFocus();
    KeyRecorder recorder;
    editor->installEventFilter(&recorder);

    QTest::keyClick(editor, Qt::Key_H, Qt::ControlModifier);
    // The window still switches views even though the editor has the focus.
    QCOMPARE(form.outerHeightTwips(), 7515);
    // The control gets it too (after the Ctrl key's own press).
    QCOMPARE(recorder.keys.count(QKeyCombination(Qt::ControlModifier, Qt::Key_H)), 1);
}

void StartUpTest::endAndCloseRequestCloseThePort_data()
{
    QTest::addColumn<bool>("byEnd");
    QTest::addColumn<bool>("dialogOpen");
    QTest::newRow("END") << true << false;
    QTest::newRow("END with the dialog open") << true << true;
    QTest::newRow("close control") << false << false;
    QTest::newRow("close control with the dialog open") << false << true;
}

void StartUpTest::endAndCloseRequestCloseThePort()
{
    QFETCH(bool, byEnd);
    QFETCH(bool, dialogOpen);
    startOnPort1();
    ui::Form1 &form = m_panel->mainWindow();
    QSignalSpy ended(m_panel.get(), &app::Panel::ended);
    // Opening the dialog with COM closes the port first, so END and close then find the port
    // already closed.
    if (dialogOpen)
        test::click(&form, "Command33"); // closes the port first: END then finds it closed

    // END and the window's own close request take separate paths but must end alike.
    if (byEnd)
        test::click(&form, "Command16");
    else
        form.close();
    // ended must fire exactly once, whichever route is taken and whether or not the dialog was
    // open.
    QCOMPARE(ended.size(), 1);
    QVERIFY(!m_panel->serialLink().isOpen());
    QVERIFY(!form.isVisible());
    QTRY_VERIFY(!m_panel->comPortDialog());
}

void StartUpTest::comClosesThePortAndOpensTheDialogModeless()
{
    startOnPort1();
    ui::Form1 &form = m_panel->mainWindow();
    // COM closes the link and copies the current number 1 into ComPortBackup.
    test::click(&form, "Command33");
    QVERIFY(!m_panel->serialLink().isOpen());
    QCOMPARE(m_panel->portChoice().ComPortBackup, qint16(1));
    ui::Form2 *dialog = m_panel->comPortDialog();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::NonModal);

    // The main window stays usable; a second COM brings the same dialog forward
    // and copies the number now chosen in it.
    test::click(dialog, "Option5");
    test::click(&form, "Command33");
    // The second COM brings forward the same dialog object instead of making a new one.
    QCOMPARE(m_panel->comPortDialog(), dialog);
    QCOMPARE(m_panel->portChoice().ComPortBackup, qint16(3));
    QVERIFY(!m_panel->serialLink().isOpen());
}

void StartUpTest::staysUsableWhenThePortVanishes()
{
    startOnPort1();
    // The spy counts how often the link reports that its port has gone.
    QSignalSpy lost(&m_panel->serialLink(), &port::SerialLink::portLost);
    // Closing the fake end removes the device out from under the open link.
    m_projector->close();
    // The loss is detected asynchronously, so the count is polled.
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(!m_panel->serialLink().isOpen());

    // Sending while the port is gone still shows the query on the transmit display.
    test::click(&m_panel->mainWindow(), "Command44");
    QCOMPARE(label("Label11")->text(), QStringLiteral(" P O W R ? ? ? ?  [CR] "));
    test::click(&m_panel->mainWindow(), "Command33");
    QVERIFY(m_panel->comPortDialog());
}

void StartUpTest::comDuringTheWatchWins()
{
    // An adapter named by a link of its own, pulled while the panel runs.
    QTemporaryDir folder;
    // The link path lives in a temporary folder that is removed when the test ends.
    const QString path = folder.path() + QStringLiteral("/adapter");
    auto adapter = std::make_unique<test::ProjectorEnd>();
    QVERIFY(adapter->linkAs(path));
    // Port 2 maps to the link, so the panel opens the adapter through it.
    m_temp->set(QStringLiteral("Ports/COM2"), path);
    m_temp->set(QStringLiteral("StartUP/ComPort"), QStringLiteral("2"));
    m_panel->start();
    QVERIFY(m_panel->serialLink().isOpen());
    QWidget *com = test::child(&m_panel->mainWindow(), "Command33");

    // The link stays in place while the device behind it goes away.
    adapter->close();
    // After the loss the link watches the path for the adapter to return.
    QTRY_VERIFY(m_panel->serialLink().isWatching());
    // The COM tooltip names the lost path, and the accessible description mirrors it for assistive
    // tools.
    QVERIFY(com->toolTip().startsWith(QStringLiteral("Port lost: ") + path));
    QCOMPARE(com->accessibleDescription(), com->toolTip());

    // The operator chooses with COM: the lost adapter is no longer waited for.
    test::click(&m_panel->mainWindow(), "Command33");
    // Pressing COM ends the watch and clears the tooltip.
    QVERIFY(m_panel->comPortDialog());
    QVERIFY(!m_panel->serialLink().isWatching());
    QCOMPARE(com->toolTip(), QString());
    // A new end appears at the same path after the watch has ended.
    test::ProjectorEnd back;
    QVERIFY(back.linkAs(path));
    // The 300 ms pause gives a still-running watch time to reopen the port; the port stays closed,
    // showing that COM won.
    QTest::qWait(300);
    QVERIFY(!m_panel->serialLink().isOpen());
}

// The class is declared in this .cpp file, so the moc output for its Q_OBJECT must be included
// here.
QTEST_MAIN(StartUpTest)
#include "tst_startup.moc"
