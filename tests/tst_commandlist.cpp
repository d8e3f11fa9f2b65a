/*
 * Drives the Command List window (Form3) through its own controls on a started panel. Each test
 * opens the window with the main window's Command74 button, selects entries in Combo1, edits
 * Text1, and presses Command1 to send or Command2 to close. It then checks the box text, the four
 * legend labels, listCommand(), the bytes that reach the projector end, Frame15 and the monitor's
 * timer2 and timer4 intervals. init builds a fresh StartedPanel for every test and cleanup
 * destroys it, so no window or timer state carries from one test to the next.
 */
#include "panelfixture.h"
#include "ui/cmdlist/form3.h"
#include "ui/common/twips.h"

#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

using namespace orvel;
using namespace std::chrono_literals;

// The Command List window on a panel whose port is a pseudo-terminal.
class CommandListTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void opensAtEntryZero();
    void selectionShowsTheTemplateAndItsLegends_data();
    void selectionShowsTheTemplateAndItsLegends();
    void editingShowsLegendsAndNeverHidesThem_data();
    void editingShowsLegendsAndNeverHidesThem();
    void sendSendsTheBoxAsItStands();
    void sendWithAnEmptiedBoxSendsALoneCr();
    void closeRestoresTheStatusFrameAndIntervals();
    void closeBoxRestoresNeither();
    void commandTableAgainBringsTheSameWindowForward();
    void closingTheMainWindowTakesTheListWithIt();

private:
    ui::Form1 &form() { return m_panel->mainWindow(); }
    ui::Form3 *open();
    QLineEdit *box() { return m_list->findChild<QLineEdit *>(QStringLiteral("Text1")); }
    QComboBox *list() { return m_list->findChild<QComboBox *>(QStringLiteral("Combo1")); }
    // Which of the legends "[CR]", "%", "*", "#" are shown, as a four-letter word.
    QString legends();
    // Also called with its result ignored, to take earlier output off the line before the step
    // under test.
    QByteArray sent() { return m_projector->readFor(30); }

    std::unique_ptr<test::StartedPanel> m_rig;
    test::ProjectorEnd *m_projector = nullptr;
    app::Panel *m_panel = nullptr;
    // A QPointer turns null once the window is deleted, which is what the QTRY_VERIFY(!m_list)
    // checks wait for.
    QPointer<ui::Form3> m_list;
};

void CommandListTest::init()
{
    // Each test gets a new rig; a failed readiness check stops the test before any pointer into
    // the rig is taken.
    m_rig = std::make_unique<test::StartedPanel>();
    QVERIFY(m_rig->isReady());
    m_projector = &m_rig->projector;
    m_panel = &m_rig->panel;
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
}

void CommandListTest::cleanup()
{
    // Destroying the rig takes the panel, its windows and the projector end with it.
    m_rig.reset();
}

ui::Form3 *CommandListTest::open()
{
    // Every opening goes through the main window's button and then asks the panel for its list, so
    // a second call returns whatever window the panel holds.
    test::click(&form(), "Command74");
    m_list = m_panel->commandList();
    return m_list;
}

QString CommandListTest::legends()
{
    QString shown;
    // Labels are read in the fixed order [CR], %, *, #, each giving its letter when visible to the
    // window and '-' otherwise; for example "R%-#" means all but the "*" legend are shown.
    for (const auto &[name, letter] :
         {std::pair{"Label2", 'R'}, {"Label1", '%'}, {"Label3", '*'}, {"Label4", '#'}})
        shown += m_list->findChild<QLabel *>(QString::fromLatin1(name))->isVisibleTo(m_list) ? QChar(letter)
                                                                                             : u'-';
    return shown;
}

void CommandListTest::opensAtEntryZero()
{
    QVERIFY(open());
    QVERIFY(QTest::qWaitForWindowExposed(m_list));
    // While the list is open, Frame15 on the main window is hidden and the timers run at the long
    // 7000 ms and 7500 ms intervals.
    QVERIFY(!form().findChild<QWidget *>(QStringLiteral("Frame15"))->isVisible());
    QCOMPARE(m_panel->monitor().timer2().intervalAsDuration(), 7000ms);
    QCOMPARE(m_panel->monitor().timer4().intervalAsDuration(), 7500ms);

    QCOMPARE(m_list->windowTitle(), QStringLiteral("Command List"));
    // The expected rectangle is given in twips and converted with the same helper the window uses.
    QCOMPARE(m_list->geometry(), ui::toPixels({1980, 1890, 10005, 1980}));
    QVERIFY(m_list->windowFlags() & Qt::Tool); // no taskbar button of its own
    QVERIFY(!(m_list->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(!m_list->parentWidget()); // independent: no owner
    // Equal minimum and maximum sizes make the window fixed-size.
    QCOMPARE(m_list->minimumSize(), m_list->maximumSize());

    QCOMPARE(list()->count(), 250);
    QVERIFY(!list()->isEditable());
    QCOMPARE(list()->itemText(23), QStringLiteral("IRGB????[CR] :Input RGB Check "));
    QCOMPARE(list()->currentIndex(), 0);
    QCOMPARE(box()->text(), QStringLiteral("POWR   1[CR]"));
    // listCommand is the box text up to its first '[' plus a carriage return: "POWR   1[CR]" gives
    // "POWR   1\r".
    QCOMPARE(m_list->listCommand(), QByteArray("POWR   1\r"));
    QCOMPARE(legends(), QStringLiteral("R---"));
}

void CommandListTest::selectionShowsTheTemplateAndItsLegends_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("legends");
    QTest::newRow("0") << 0 << "POWR   1[CR]"
                       << "R---";
    QTest::newRow("28 VOUD #%%") << 28 << "VOUD #%%[CR]"
                                 << "R%-#";
    QTest::newRow("12 PJN1****") << 12 << "PJN1****[CR]"
                                 << "R-*-";
    QTest::newRow("2 POWR???? (no placeholder)") << 2 << "POWR????[CR]"
                                                 << "R---";
    QTest::newRow("183 INCL#%%%") << 183 << "INCL#%%%[CR]"
                                  << "R%-#";
    QTest::newRow("94 after 68, the same template") << 94 << "RABE #%%[CR]"
                                                    << "R%-#";
}

void CommandListTest::selectionShowsTheTemplateAndItsLegends()
{
    QFETCH(int, entry);
    QFETCH(QString, box);
    QFETCH(QString, legends);
    open();
    // A different entry is selected and sent first so every legend is hidden; the row for 94
    // starts from 68, whose template is the same, to show that a new selection brings the legends
    // back even when the box text does not change.
    list()->setCurrentIndex(entry == 94 ? 68 : 1);
    test::click(m_list, "Command1"); // SEND hides every legend
    QCOMPARE(this->legends(), QStringLiteral("----"));
    sent();

    list()->setCurrentIndex(entry);
    QCOMPARE(this->box()->text(), box);
    QCOMPARE(this->legends(), legends);
    // Every template here has eight characters before "[CR]", so the expected command is those
    // eight plus a carriage return.
    QCOMPARE(m_list->listCommand(), box.left(8).toLatin1() + '\r');
}

void CommandListTest::editingShowsLegendsAndNeverHidesThem_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("listCommand");
    QTest::addColumn<QString>("legends");
    // Legends come on as text is edited and are never turned off by editing; only sending hides
    // them.
    QTest::newRow("placeholders overwritten: legends stay")
        << 28 << "VOUD +10[CR]" << QByteArray("VOUD +10\r") << "R%-#";
    QTest::newRow("[CR] deleted: the whole text") << 0 << "POWR   0" << QByteArray("POWR   0\r") << "R---";
    // The command ends at the first '[' wherever it stands, so "PO[WR..." sends only "PO".
    QTest::newRow("a [ in the middle cuts") << 0 << "PO[WR   1[CR]" << QByteArray("PO\r") << "R---";
    QTest::newRow("text after [ ignored") << 0 << "POWR   1[CR]*#%" << QByteArray("POWR   1\r") << "R---";
    QTest::newRow("placeholders past the eighth: sent, no legend")
        << 0 << "POWR   1*#%[CR]" << QByteArray("POWR   1*#%\r") << "R---";
    // Placeholders typed among the first eight characters show their legends: "*#%" here turns on
    // all four.
    QTest::newRow("typed placeholders show") << 0 << "PJN1*#%A[CR]" << QByteArray("PJN1*#%A\r") << "R%*#";
    QTest::newRow("lower case and any length, unchanged")
        << 0 << "powr????x" << QByteArray("powr????x\r") << "R---";
    // What a Japanese input method commits: full-width forms and the ideographic space.
    QTest::newRow("full-width query")
        << 0 << u"\uFF30\uFF2F\uFF37\uFF32\uFF1F\uFF1F\uFF1F\uFF1F"_qs << QByteArray("POWR????\r") << "R---";
    // The box keeps the full-width text as typed, but listCommand maps it to ASCII: U+FF36 becomes
    // 'V' and U+3000 becomes a space.
    QTest::newRow("full-width space, placeholders and marker")
        << 0 << u"\uFF36\uFF2F\uFF35\uFF24\u3000\uFF03\uFF05\uFF05\uFF3B\uFF23\uFF32\uFF3D"_qs
        << QByteArray("VOUD #%%\r") << "R%-#";
}

void CommandListTest::editingShowsLegendsAndNeverHidesThem()
{
    QFETCH(int, entry);
    QFETCH(QString, typed);
    QFETCH(QByteArray, listCommand);
    QFETCH(QString, legends);
    open();
    list()->setCurrentIndex(entry);
    box()->selectAll();
    // Text that is the same in Latin-1 and UTF-8 is plain ASCII and is typed key by key; anything
    // else arrives as one input-method commit, as an input method delivers it.
    if (typed.toLatin1() == typed.toUtf8()) {
        QTest::keyClicks(box(), typed);
    } else {
        // An input method hands over its text whole, as a commit.
        QInputMethodEvent commit;
        commit.setCommitString(typed);
        QApplication::sendEvent(box(), &commit);
    }
    // The box shows exactly what was entered; conversion happens only when the command is taken
    // from it.
    QCOMPARE(box()->text(), typed);
    QCOMPARE(m_list->listCommand(), listCommand);
    QCOMPARE(this->legends(), legends);

    test::click(m_list, "Command1");
    QCOMPARE(sent(), listCommand);
}

void CommandListTest::sendSendsTheBoxAsItStands()
{
    open();
    // Command44 sets the monitor's last command to the power query, and a send from the list must
    // leave that last command as it was.
    test::click(&form(), "Command44"); // LastCommand: the power query
    sent();
    list()->setCurrentIndex(28);
    box()->setText(QStringLiteral("VOUD -05[CR]"));

    // timer2 is stopped first so that the later check shows a send starts it again.
    m_panel->monitor().timer2().stop();
    test::click(m_list, "Command1");
    QCOMPARE(sent(), QByteArray("VOUD -05\r"));
    QCOMPARE(legends(), QStringLiteral("----")); // all four, the CR legend too
    QCOMPARE(box()->text(), QStringLiteral("VOUD -05[CR]"));
    QCOMPARE(m_panel->monitor().lastCommand(), QByteArray("POWR????\r"));
    QVERIFY(m_panel->monitor().timer2().isActive() && m_panel->monitor().timer4().isActive());
    // The transmit display spaces out each character, shows the blank as '_' and the carriage
    // return as "[CR]", as the expected string shows.
    QCOMPARE(m_panel->monitor().txd(), QStringLiteral(" V O U D _ - 0 5  [CR] "));

    test::click(m_list, "Command1");
    QCOMPARE(sent(), QByteArray("VOUD -05\r"));

    // The reply is judged against the main window's last frame, not this one.
    m_projector->write("   1\r");
    QTRY_COMPARE(m_panel->monitor().status(), QStringLiteral(" Power ON"));
}

void CommandListTest::sendWithAnEmptiedBoxSendsALoneCr()
{
    open();
    // An emptied box still yields a carriage return as its command, and the [CR] legend stays on.
    box()->clear();
    QCOMPARE(m_list->listCommand(), QByteArray("\r"));
    QCOMPARE(legends(), QStringLiteral("R---"));
    test::click(m_list, "Command1");
    QCOMPARE(sent(), QByteArray("\r"));
    QVERIFY(m_list->isVisible()); // still usable
    list()->setCurrentIndex(1);
    test::click(m_list, "Command1");
    QCOMPARE(sent(), QByteArray("POWR   0\r"));
}

void CommandListTest::closeRestoresTheStatusFrameAndIntervals()
{
    open();
    list()->setCurrentIndex(5);
    // Command2 closes and deletes the window and restores Frame15 and the short intervals.
    test::click(m_list, "Command2");
    QTRY_VERIFY(!m_list);
    QVERIFY(form().findChild<QWidget *>(QStringLiteral("Frame15"))->isVisible());
    QCOMPARE(m_panel->monitor().timer2().intervalAsDuration(), 1000ms);
    QCOMPARE(m_panel->monitor().timer4().intervalAsDuration(), 1200ms);

    // The next opening starts afresh at entry 0.
    open();
    QCOMPARE(list()->currentIndex(), 0);
    QCOMPARE(box()->text(), QStringLiteral("POWR   1[CR]"));
}

void CommandListTest::closeBoxRestoresNeither()
{
    open();
    // Closing by the window's own close box deletes the window but leaves Frame15 hidden and the
    // long intervals in place.
    m_list->close();
    QTRY_VERIFY(!m_list);
    QVERIFY(!form().findChild<QWidget *>(QStringLiteral("Frame15"))->isVisible());
    QCOMPARE(m_panel->monitor().timer2().intervalAsDuration(), 7000ms);

    // A volume hold re-times the timers meanwhile; reopening sets the long intervals again.
    QTest::mouseClick(form().findChild<QWidget *>(QStringLiteral("Command48")), Qt::LeftButton);
    // The volume hold has set timer2 to 500 ms; the next opening must set 7000 ms again, and
    // Command2 then restores 1000 ms.
    QCOMPARE(m_panel->monitor().timer2().intervalAsDuration(), 500ms);
    open();
    QCOMPARE(m_panel->monitor().timer2().intervalAsDuration(), 7000ms);
    QCOMPARE(m_panel->monitor().timer4().intervalAsDuration(), 7500ms);
    test::click(m_list, "Command2");
    QVERIFY(form().findChild<QWidget *>(QStringLiteral("Frame15"))->isVisible());
    QCOMPARE(m_panel->monitor().timer2().intervalAsDuration(), 1000ms);
}

void CommandListTest::commandTableAgainBringsTheSameWindowForward()
{
    ui::Form3 *first = open();
    list()->setCurrentIndex(28);
    box()->setText(QStringLiteral("VOUD +1"));
    // A timer regime applied while the list is open is overridden when Command74 brings the same
    // window forward, with its selection, edited text and legends unchanged.
    m_panel->monitor().applyTimerRegime(monitor::TimerMoment::VolumeReleased);
    QCOMPARE(open(), first);
    QCOMPARE(list()->currentIndex(), 28);
    QCOMPARE(box()->text(), QStringLiteral("VOUD +1"));
    QCOMPARE(legends(), QStringLiteral("R%-#"));
    QCOMPARE(m_panel->monitor().timer2().intervalAsDuration(), 7000ms);
}

void CommandListTest::closingTheMainWindowTakesTheListWithIt()
{
    open();
    // Closing the main window must emit ended exactly once and delete the list window too.
    QSignalSpy ended(m_panel, &app::Panel::ended);
    form().close();
    QCOMPARE(ended.size(), 1);
    QTRY_VERIFY(!m_list);
}

QTEST_MAIN(CommandListTest)
#include "tst_commandlist.moc"
