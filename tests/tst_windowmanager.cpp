#include "panelfixture.h"
#include "ui/cmdlist/form3.h"
#include "ui/common/twips.h"

#include <QProcess>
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
    void offersOnlyTheDefinedTitleBarButtons();
    void commandTableAndComRestoreAMinimisedWindow();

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

namespace {

// A property of a window as xprop prints it, the part after "=".
QString windowProperty(QWidget *window, const char *name)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window->winId()), QString::fromLatin1(name)});
    if (!xprop.waitForFinished(5000))
        return {};
    return QString::fromLatin1(xprop.readAllStandardOutput()).section(u'=', 1).trimmed();
}

// What the window manager lets the operator do with a window (_NET_WM_ALLOWED_ACTIONS).
QStringList allowedActions(QWidget *window)
{
    QStringList actions;
    for (const QString &part :
         windowProperty(window, "_NET_WM_ALLOWED_ACTIONS").split(u',', Qt::SkipEmptyParts))
        actions.append(part.trimmed().remove(QStringLiteral("_NET_WM_ACTION_")));
    return actions;
}

// What the window asks the window manager for in its Motif hints: flags, functions, decorations.
struct MotifAsk
{
    bool minimise = false;
    bool maximise = false;
    bool close = false;
};

MotifAsk motifAsk(QWidget *window)
{
    const QStringList fields = windowProperty(window, "_MOTIF_WM_HINTS").split(u',');
    if (fields.size() < 3)
        return {};
    const uint functions = fields[1].trimmed().toUInt(nullptr, 16);
    const uint decorations = fields[2].trimmed().toUInt(nullptr, 16);
    constexpr uint kFunctionMinimise = 0x08, kFunctionMaximise = 0x10, kFunctionClose = 0x20;
    constexpr uint kDecorationMinimise = 0x20, kDecorationMaximise = 0x40;
    return {(functions & kFunctionMinimise) || (decorations & kDecorationMinimise),
            (functions & kFunctionMaximise) || (decorations & kDecorationMaximise),
            bool(functions & kFunctionClose)};
}

} // namespace

void WindowManagerTest::offersOnlyTheDefinedTitleBarButtons()
{
    m_temp->set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    m_panel->start();
    settle();
    test::click(&form(), "Command74");
    test::click(&form(), "Command33");
    QWidget *list = m_panel->commandList();
    QWidget *dialog = m_panel->comPortDialog();
    QVERIFY(list && dialog);
    QVERIFY(QTest::qWaitForWindowExposed(list));
    QVERIFY(QTest::qWaitForWindowExposed(dialog));

    struct Expected
    {
        QWidget *window;
        bool minimise;
    };
    // The main window: minimise and close, no maximise; the Command List and the port dialog: close only.
    for (const Expected &row : {Expected{&form(), true}, Expected{list, false}, Expected{dialog, false}}) {
        const QString name = row.window->objectName();
        const MotifAsk ask = motifAsk(row.window);
        QVERIFY2(ask.close && !ask.maximise && ask.minimise == row.minimise, qPrintable(name));
        // What openbox grants. It lets no Motif hint take minimise away (only a toolbar's or a
        // menu's window type would), so the windows without a minimise box can still be
        // minimised from its window menu: "Command Table" and COM bring them back.
        QStringList actions;
        QTRY_VERIFY((actions = allowedActions(row.window)).contains(QStringLiteral("CLOSE")));
        const QString seen = name + QStringLiteral(": ") + actions.join(u' ');
        if (row.minimise)
            QVERIFY2(actions.contains(QStringLiteral("MINIMIZE")), qPrintable(seen));
        for (const char *never : {"MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"})
            QVERIFY2(!actions.contains(QLatin1String(never)), qPrintable(seen));
    }
}

void WindowManagerTest::commandTableAndComRestoreAMinimisedWindow()
{
    m_temp->set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    m_panel->start();
    settle();
    const auto restoredBy = [this](const char *button, QWidget *window) {
        // Minimised all the same, as the window manager's menu or a "show desktop" may do.
        window->showMinimized();
        QTRY_VERIFY(window->isMinimized());
        QTRY_VERIFY(!window->windowHandle()->isExposed());
        test::click(&form(), button);
        QTRY_VERIFY(!window->isMinimized());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(window->isActiveWindow());
    };
    test::click(&form(), "Command74");
    QVERIFY(QTest::qWaitForWindowExposed(m_panel->commandList()));
    restoredBy("Command74", m_panel->commandList());
    test::click(&form(), "Command33");
    QVERIFY(QTest::qWaitForWindowExposed(m_panel->comPortDialog()));
    restoredBy("Command33", m_panel->comPortDialog());
}

QTEST_MAIN(WindowManagerTest)
#include "tst_windowmanager.moc"
