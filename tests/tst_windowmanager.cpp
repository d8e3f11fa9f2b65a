#include "panelfixture.h"
#include "ui/cmdlist/form3.h"
#include "ui/twips.h"

#include <QRadioButton>
#include <QScreen>
#include <QWindow>

using namespace orvel;

// What only a real window manager shows: the frame it puts around the windows,
// where it places them and whether they keep that from their first frame. Runs
// on a private X server with openbox (with-window-manager.sh), never offscreen.
class WindowManagerTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void startsCompactAndPlaced_data();
    void startsCompactAndPlaced();
    void startsThroughThePortDialogAtTheDesignPosition();
    void ctrlHSwitchesTheOuterHeight();
    void commandListOpensAtItsPlace();

private:
    ui::Form1 &form() { return m_panel->mainWindow(); }
    // Every client geometry the main window takes once it is on screen.
    void recordGeometry();
    void settle();
    void verifyNoJump();

    std::unique_ptr<test::TempStore> m_temp;
    std::unique_ptr<test::ProjectorEnd> m_projector;
    std::unique_ptr<app::Panel> m_panel;
    QList<QRect> m_shown;
    QWindow *m_window = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

void WindowManagerTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server with a window manager: run through with-window-manager.sh");
}

void WindowManagerTest::init()
{
    m_temp = std::make_unique<test::TempStore>();
    m_projector = std::make_unique<test::ProjectorEnd>();
    QVERIFY(m_projector->isValid());
    m_temp->set(QStringLiteral("Ports/COM1"), m_projector->devicePath());
    m_panel = std::make_unique<app::Panel>();
    m_shown.clear();
    m_window = nullptr;
}

void WindowManagerTest::cleanup()
{
    m_panel.reset();
    m_projector.reset();
    m_temp.reset();
}

void WindowManagerTest::recordGeometry()
{
    // Only what is exposed is seen: the toolkit passes through other values while
    // the window manager reparents the window, before its first frame is drawn.
    form().winId();
    QWindow *window = form().windowHandle();
    const auto record = [this, window] {
        if (window->isExposed())
            m_shown.append(window->geometry());
    };
    window->installEventFilter(this);
    m_window = window;
    connect(window, &QWindow::xChanged, this, record);
    connect(window, &QWindow::yChanged, this, record);
    connect(window, &QWindow::heightChanged, this, record);
}

bool WindowManagerTest::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed())
        m_shown.append(m_window->geometry());
    return QObject::eventFilter(watched, event);
}

void WindowManagerTest::settle()
{
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    // The frame is known once the window manager has reparented the window.
    QTRY_VERIFY(form().frameGeometry() != form().geometry());
    QTest::qWait(300);
}

void WindowManagerTest::verifyNoJump()
{
    QVERIFY(!m_shown.isEmpty());
    for (const QRect &seen : std::as_const(m_shown))
        QCOMPARE(seen, form().geometry());
}

void WindowManagerTest::startsCompactAndPlaced_data()
{
    QTest::addColumn<int>("attempt");
    // The start races the window manager; a few starts in a row catch what one may miss.
    for (int i = 1; i <= 4; ++i)
        QTest::addRow("start %d", i) << i;
}

void WindowManagerTest::startsCompactAndPlaced()
{
    m_temp->set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    recordGeometry();
    m_panel->start();
    QVERIFY(m_panel->serialLink().isOpen());
    settle();

    const QRect outer = form().frameGeometry();
    const QSize screen = form().screen()->geometry().size();
    QCOMPARE(outer.height(), ui::px(5000));
    QCOMPARE(outer.left(), ui::px((ui::twips(screen.width()) - ui::twips(outer.width())) / 2));
    QCOMPARE(outer.top(), ui::px((ui::twips(screen.height()) - 5000) / 2 - 1350));
    QVERIFY(outer.top() >= 0); // the title bar is on screen
    QCOMPARE(form().outerHeightTwips(), 5000);
    verifyNoJump();
}

void WindowManagerTest::startsThroughThePortDialogAtTheDesignPosition()
{
    recordGeometry();
    m_panel->start();
    ui::Form2 *dialog = m_panel->comPortDialog();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY(!form().isVisible()); // the dialog comes before the main window
    QCOMPARE(QGuiApplication::modalWindow(), dialog->windowHandle());
    QTRY_VERIFY(dialog->frameGeometry().top() >= 0 && dialog->frameGeometry() != dialog->geometry());

    test::click(dialog, "Option3");  // COM1
    test::click(dialog, "Command1"); // OK
    QVERIFY(m_panel->serialLink().isOpen());
    settle();

    // The design position: the client area's top-left at 2040,630 twips; 5000 twips high outside.
    QCOMPARE(form().geometry().topLeft(), QPoint(ui::px(2040), ui::px(630)));
    QCOMPARE(form().frameGeometry().height(), ui::px(5000));
    QVERIFY(form().frameGeometry().top() >= 0);
    verifyNoJump();
}

void WindowManagerTest::ctrlHSwitchesTheOuterHeight()
{
    m_temp->set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    m_panel->start();
    settle();
    const QPoint topLeft = form().frameGeometry().topLeft();
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    form().findChild<QWidget *>(QStringLiteral("Command44"))->setFocus();

    for (const int expected : {7515, 5000, 7515}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
        QTRY_COMPARE(form().frameGeometry().height(), ui::px(expected));
        QCOMPARE(form().outerHeightTwips(), expected);
        QCOMPARE(form().frameGeometry().topLeft(), topLeft); // it grows and shrinks at its bottom edge
    }
}

void WindowManagerTest::commandListOpensAtItsPlace()
{
    m_temp->set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    m_panel->start();
    settle();
    test::click(&form(), "Command74");
    ui::Form3 *list = m_panel->commandList();
    QVERIFY(list);
    QVERIFY(QTest::qWaitForWindowExposed(list));
    QTRY_VERIFY(list->frameGeometry() != list->geometry());
    QTest::qWait(200);
    // Its client area at 1980,1890 twips from the screen's corner, 10005 x 1980, title bar on screen.
    QCOMPARE(list->geometry(), ui::toPixels({1980, 1890, 10005, 1980}));
    QVERIFY(list->frameGeometry().top() >= 0);
}

QTEST_MAIN(WindowManagerTest)
#include "tst_windowmanager.moc"
