#include "panelfixture.h"
#include "ui/cmdlist/form3.h"
#include "ui/common/twips.h"

#include <QScopeGuard>
#include <QScreen>

#include <signal.h>

using namespace orvel;

// Every window on the available screen where a scale factor or a small screen
// leaves too little room for the definition's places: ctest runs this on a
// private X server with openbox at 1280 x 1024 with QT_SCALE_FACTOR=2, and at
// 1024 x 768 with 1.5 (with-window-manager.sh).
class OnScreenTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void mainWindowPlacedByStartUp();
    void mainWindowPlacedWhileTheWindowManagerIsLate();
    void mainWindowAtItsDesignPositionAndThePortDialog();
    void commandList();

private:
    ui::Form1 &form() { return m_panel->mainWindow(); }
    // Framed by the window manager and settled.
    static void settle(QWidget *window);
    // On the available screen where it fits; wider or taller, its top edge and its close box (at the right)
    // on it.
    static void verifyOnScreen(QWidget *window);

    std::unique_ptr<test::TempStore> m_temp;
    std::unique_ptr<test::ProjectorEnd> m_projector;
    std::unique_ptr<app::Panel> m_panel;
};

void OnScreenTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server with a window manager: run through with-window-manager.sh");
    // What this test is about: the design would not fit.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(available.width() < ui::px(10725), "run with a scale factor: QT_SCALE_FACTOR=2 or 1.5");
}

void OnScreenTest::init()
{
    m_temp = std::make_unique<test::TempStore>();
    m_projector = std::make_unique<test::ProjectorEnd>();
    QVERIFY(m_projector->isValid());
    m_temp->set(QStringLiteral("Ports/COM1"), m_projector->devicePath());
    m_panel = std::make_unique<app::Panel>();
}

void OnScreenTest::cleanup()
{
    m_panel.reset();
    m_projector.reset();
    m_temp.reset();
}

void OnScreenTest::settle(QWidget *window)
{
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY(window->frameGeometry() != window->geometry());
    QTest::qWait(200);
}

void OnScreenTest::verifyOnScreen(QWidget *window)
{
    // A frame of fractional pixels at a scale of 1.5 may round either way.
    constexpr int kRounding = 1;
    const QRect outer = window->frameGeometry();
    const QRect available = window->screen()->availableGeometry();
    const QByteArray seen = window->objectName().toLatin1() + ": " + QByteArray::number(outer.left()) + "," +
                            QByteArray::number(outer.top()) + " " + QByteArray::number(outer.width()) + "x" +
                            QByteArray::number(outer.height()) + " on " +
                            QByteArray::number(available.width()) + "x" +
                            QByteArray::number(available.height());
    QVERIFY2(outer.top() >= available.top() - kRounding, seen);
    QVERIFY2(outer.right() <= available.right() + kRounding, seen); // the close box
    if (outer.width() <= available.width())
        QVERIFY2(outer.left() >= available.left() - kRounding, seen);
    if (outer.height() <= available.height())
        QVERIFY2(outer.bottom() <= available.bottom() + kRounding, seen);
}

void OnScreenTest::mainWindowPlacedByStartUp()
{
    m_temp->set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    m_panel->start();
    QVERIFY(m_panel->serialLink().isOpen());
    settle(&form());
    verifyOnScreen(&form());

    // The full view too.
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
    QTRY_COMPARE(form().outerHeightTwips(), 7515);
    QTest::qWait(200);
    verifyOnScreen(&form());
}

void OnScreenTest::mainWindowPlacedWhileTheWindowManagerIsLate()
{
    // The window manager is held up while start-up asks it for the frame, so the window
    // is placed without one; once it frames the window, the frame is brought on screen.
    const pid_t manager = pid_t(qEnvironmentVariableIntValue("ORVEL_WINDOW_MANAGER_PID"));
    QVERIFY2(manager > 0, "run through with-window-manager.sh");
    QCOMPARE(::kill(manager, SIGSTOP), 0);
    const auto resume = qScopeGuard([manager] { ::kill(manager, SIGCONT); });
    QTimer::singleShot(1500, this, [manager] { ::kill(manager, SIGCONT); });
    m_temp->set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    m_panel->start();
    QVERIFY(m_panel->serialLink().isOpen());
    settle(&form());
    QTRY_VERIFY(form().frameGeometry().top() >= form().screen()->availableGeometry().top() - 1);
    verifyOnScreen(&form());
}

void OnScreenTest::mainWindowAtItsDesignPositionAndThePortDialog()
{
    m_panel->start();
    ui::Form2 *dialog = m_panel->comPortDialog();
    QVERIFY(dialog);
    settle(dialog);
    verifyOnScreen(dialog);
    test::click(dialog, "Option3");  // COM1
    test::click(dialog, "Command1"); // OK
    QVERIFY(m_panel->serialLink().isOpen());
    settle(&form());
    verifyOnScreen(&form());
}

void OnScreenTest::commandList()
{
    m_temp->set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    m_panel->start();
    settle(&form());
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
    QTRY_COMPARE(form().outerHeightTwips(), 7515);
    test::click(&form(), "Command74");
    ui::Form3 *list = m_panel->commandList();
    QVERIFY(list);
    settle(list);
    verifyOnScreen(list);
    // SEND and CLOSE at its right end are within reach.
    for (const char *name : {"Command1", "Command2"}) {
        QWidget *button = test::child(list, name);
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        QVERIFY2(list->screen()->availableGeometry().contains(onScreen), name);
    }
}

QTEST_MAIN(OnScreenTest)
#include "tst_onscreen.moc"
