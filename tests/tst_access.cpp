#include "panelfixture.h"
#include "ui/cmdlist/form3.h"
#include "ui/common/look.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMetaEnum>
#include <QRadioButton>

#include <algorithm>

using namespace orvel;

// The three windows as a keyboard user and a screen reader meet them: names,
// roles and descriptions against one table (tests/access/controls.tsv, which the
// walk over the accessibility bus reads too), the displays named by their text,
// the Tab order against the layout, Return, Enter and Escape, and the focus ring.
class AccessTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void describesEveryControl_data();
    void describesEveryControl();
    void everyNamedControlHasARow_data();
    void everyNamedControlHasARow();
    void keystoneListIsLabelledByItsHeading();
    void displaysAreNamedByTheirText();
    void announcesStatusAndNoReplyWithoutMovingTheFocus();
    void tabFollowsTheLayout_data();
    void tabFollowsTheLayout();
    void returnAndEnterActivateTheFocusedButton_data();
    void returnAndEnterActivateTheFocusedButton();
    void returnOnAnOptionSelectsItAsSpaceDoes();
    void returnOnCancelCancels();
    void escapeClosesTheCommandListAsCloseDoes();
    void escapeInThePortDialogDoesWhatCancelDoes();
    void focusRingStandsOut_data();
    void focusRingStandsOut();

private:
    ui::Form1 &form() { return m_panel->mainWindow(); }
    QWidget *window(const QString &name);
    QByteArray sent() { return m_projector->readFor(30); }
    void fullView();
    // The control that has the focus, by name: an editable list's edit field is the list.
    QString focused() const;
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    std::unique_ptr<test::StartedPanel> m_rig;
    test::ProjectorEnd *m_projector = nullptr;
    app::Panel *m_panel = nullptr;
};

namespace {

struct Row
{
    QString window;
    QString control;
    QString role;
    QString name;
    QString description;
};

QList<Row> controlTable()
{
    QFile file(QStringLiteral(ORVEL_ACCESS_TABLE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("cannot read %s", ORVEL_ACCESS_TABLE);
    QList<Row> rows;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).chopped(1);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList f = line.split(u'\t');
        if (f.size() != 5)
            qFatal("bad row: %s", qPrintable(line));
        rows.append({f[0], f[1], f[2], f[3], f[4] == u"-" ? QString() : f[4]});
    }
    return rows;
}

QString roleName(QAccessible::Role role)
{
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

QString named(const QWidget *widget, const QWidget *window)
{
    for (const QWidget *w = widget; w && w != window; w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            return w->objectName();
    }
    return widget ? widget->objectName() : QString();
}

bool takesTab(const QWidget *widget, const QWidget *window)
{
    return (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisibleTo(window) &&
           !widget->objectName().isEmpty() && !widget->objectName().startsWith(QLatin1String("qt_"));
}

// Pages with tabs: the tabs are one stop, then the page shown is read as a frame is.
bool holdsPages(const QWidget *widget)
{
    return qobject_cast<const QTabWidget *>(widget);
}

// The order in which a reader of the window meets its controls: rows from the top,
// each row from the left, and the controls inside a frame in the same way before
// whatever comes after the frame. A row is what starts above the middle of the
// topmost item left.
void readingOrder(QWidget *container, const QWidget *window, QStringList &order)
{
    QList<QWidget *> items;
    for (QObject *object : container->children()) {
        auto *w = qobject_cast<QWidget *>(object);
        if (!w || w->isWindow() || !w->isVisibleTo(window))
            continue;
        QStringList inner;
        if (!takesTab(w, window) || holdsPages(w))
            readingOrder(w, window, inner);
        if (takesTab(w, window) || !inner.isEmpty())
            items.append(w);
    }
    std::sort(items.begin(), items.end(),
              [](QWidget *a, QWidget *b) { return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x()); });
    while (!items.isEmpty()) {
        const QWidget *leader = items.first();
        const int band = leader->y() + leader->height() / 2;
        QList<QWidget *> row;
        for (QWidget *w : items) {
            if (w->y() < band)
                row.append(w);
        }
        for (QWidget *w : row)
            items.removeOne(w);
        std::sort(row.begin(), row.end(), [](QWidget *a, QWidget *b) {
            return std::pair(a->x(), a->y()) < std::pair(b->x(), b->y());
        });
        for (QWidget *w : row) {
            if (takesTab(w, window))
                order.append(w->objectName());
            if (!takesTab(w, window) || holdsPages(w))
                readingOrder(w, window, order);
        }
    }
}

// Tab stops once in a group of options, on the one that is marked: the arrow keys move within.
QStringList tabStops(QWidget *window)
{
    QStringList order;
    readingOrder(window, window, order);
    QStringList stops;
    bool inGroup = false;
    for (const QString &name : order) {
        auto *option = window->findChild<QRadioButton *>(name);
        if (!option) {
            stops.append(name);
            inGroup = false;
            continue;
        }
        const QList<QRadioButton *> group = option->parentWidget()->findChildren<QRadioButton *>();
        const bool anyMarked =
            std::any_of(group.begin(), group.end(), [](QRadioButton *r) { return r->isChecked(); });
        if (option->isChecked() || (!anyMarked && !inGroup))
            stops.append(name);
        inGroup = true;
    }
    return stops;
}

} // namespace

void AccessTest::init()
{
    m_rig = std::make_unique<test::StartedPanel>();
    QVERIFY(m_rig->isReady());
    m_projector = &m_rig->projector;
    m_panel = &m_rig->panel;
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
}

void AccessTest::cleanup()
{
    m_rig.reset();
}

QWidget *AccessTest::window(const QString &name)
{
    QWidget *w = nullptr;
    if (name == u"Form1") {
        w = &form();
    } else if (name == u"Form3") {
        if (!m_panel->commandList())
            test::click(&form(), "Command74");
        w = m_panel->commandList();
    } else if (name == u"Form2") {
        if (!m_panel->comPortDialog())
            test::click(&form(), "Command33");
        w = m_panel->comPortDialog();
    } else if (name == u"TrafficHistory") {
        // As the operator opens it: Ctrl+L in the main window.
        QTest::keyClick(&form(), Qt::Key_L, Qt::ControlModifier);
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->objectName() == name)
                w = top;
        }
    }
    if (w && QTest::qWaitForWindowExposed(w)) {
        w->activateWindow();
        (void)QTest::qWaitForWindowActive(w);
    }
    return w;
}

void AccessTest::fullView()
{
    // As the operator does it: Ctrl+H to whichever control has the focus.
    QWidget *focus = QApplication::focusWidget();
    QTest::keyClick(focus && focus->window() == &form() ? focus : &form(), Qt::Key_H, Qt::ControlModifier);
    QVERIFY(form().outerHeightTwips() > 7000);
}

QString AccessTest::focused() const
{
    QWidget *focus = QApplication::focusWidget();
    return focus ? named(focus, focus->window()) : QString();
}

void AccessTest::press(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, key, modifiers);
}

void AccessTest::describesEveryControl_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    for (const Row &row : controlTable())
        QTest::addRow("%s %s", qPrintable(row.window), qPrintable(row.control))
            << row.window << row.control << row.role << row.name << row.description;
}

void AccessTest::describesEveryControl()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, role);
    QFETCH(QString, name);
    QFETCH(QString, description);

    QWidget *w = this->window(window);
    QVERIFY(w);
    QWidget *c = control == window ? w : w->findChild<QWidget *>(control);
    QVERIFY2(c, qPrintable(control));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(c);
    QVERIFY(iface);
    QCOMPARE(roleName(iface->role()), role);
    if (name == u"=text") {
        QCOMPARE(iface->text(QAccessible::Name), qobject_cast<QLabel *>(c)->text());
    } else if (name.startsWith(u"=value ")) {
        // A list is named by the entry it shows, and labelled by its heading where it has one.
        QCOMPARE(iface->text(QAccessible::Name), qobject_cast<QComboBox *>(c)->currentText());
        QCOMPARE(c->accessibleName(), name.mid(7));
    } else
        QCOMPARE(iface->text(QAccessible::Name), name);
    if (description == u"=tooltip") {
        QVERIFY(!c->toolTip().isEmpty());
        QCOMPARE(iface->text(QAccessible::Description), c->toolTip());
    } else {
        QCOMPARE(iface->text(QAccessible::Description), description);
    }
}

void AccessTest::everyNamedControlHasARow_data()
{
    QTest::addColumn<QString>("window");
    for (const char *name : {"Form1", "Form2", "Form3", "TrafficHistory"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void AccessTest::everyNamedControlHasARow()
{
    QFETCH(QString, window);
    QWidget *w = this->window(window);
    QVERIFY(w);
    QStringList inTable;
    for (const Row &row : controlTable()) {
        if (row.window == window)
            inTable.append(row.control);
    }
    for (QWidget *c : w->findChildren<QWidget *>()) {
        const QString name = c->objectName();
        // The tab bar's own scroll buttons are the toolkit's, named by it.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || c->isWindow() ||
            qobject_cast<QTabBar *>(c->parentWidget()))
            continue;
        QVERIFY2(inTable.contains(name), qPrintable(window + u' ' + name));
    }
}

void AccessTest::keystoneListIsLabelledByItsHeading()
{
    // On Linux a reader names a list by the entry it shows and says what it sets by its label.
    QAccessibleInterface *list =
        QAccessible::queryAccessibleInterface(form().findChild<QWidget *>(QStringLiteral("Combo1")));
    QAccessibleInterface *heading =
        QAccessible::queryAccessibleInterface(form().findChild<QWidget *>(QStringLiteral("Label13")));
    const auto labels = list->relations(QAccessible::Label);
    QVERIFY(
        std::any_of(labels.begin(), labels.end(), [heading](const auto &r) { return r.first == heading; }));
    QCOMPARE(heading->text(QAccessible::Name), QStringLiteral("KEYSTONE"));
}

void AccessTest::displaysAreNamedByTheirText()
{
    fullView();
    test::click(&form(), "Command44"); // Power Status
    QCOMPARE(m_projector->read(9), QByteArray("POWR????\r"));
    QVERIFY(m_projector->write("   1\r"));

    const auto nameOf = [this](const char *display) {
        return QAccessible::queryAccessibleInterface(form().findChild<QLabel *>(QLatin1String(display)))
            ->text(QAccessible::Name);
    };
    QTRY_COMPARE(nameOf("Label12"), QStringLiteral(" _ _ _ 1  [CR] "));
    QCOMPARE(nameOf("Label11"), QStringLiteral(" P O W R ? ? ? ?  [CR] "));
    QCOMPARE(nameOf("Label25"), QStringLiteral(" Power ON"));

    m_panel->monitor().Timer4_Timer(); // the displays cleared
    QCOMPARE(nameOf("Label12"), QString());
    QCOMPARE(nameOf("Label25"), QString());
}

namespace {

struct Heard
{
    QString control; // objectName, or the role of a control without one
    QAccessible::Event type;
    QString name;
};

QList<Heard> g_heard;

void hear(QAccessibleEvent *event)
{
    QAccessibleInterface *iface = event->accessibleInterface();
    if (!iface || !iface->object())
        return;
    const QString name = iface->object()->objectName();
    g_heard.append(
        {name.isEmpty() ? roleName(iface->role()) : name, event->type(), iface->text(QAccessible::Name)});
}

bool heard(const char *control, QAccessible::Event type, const QString &name)
{
    return std::any_of(g_heard.begin(), g_heard.end(), [&](const Heard &h) {
        return h.control == QLatin1String(control) && h.type == type && h.name == name;
    });
}

} // namespace

void AccessTest::announcesStatusAndNoReplyWithoutMovingTheFocus()
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QSKIP("needs the accessibility bridge of a desktop: run on the accessibility bus (tst_access_bus)");
    // The bridge comes up once it has found the accessibility bus.
    QTRY_VERIFY(QAccessible::isActive());
    fullView();
    QWidget *query = form().findChild<QWidget *>(QStringLiteral("Command30")); // Lamp Status
    query->setFocus();
    g_heard.clear();
    QAccessible::installUpdateHandler(&hear);
    const auto restore = qScopeGuard([] { QAccessible::installUpdateHandler(nullptr); });

    // The displays take the new texts as their names; the status is announced.
    press(Qt::Key_Return);
    QCOMPARE(m_projector->read(9), QByteArray("TLPS   1\r"));
    QVERIFY(m_projector->write("   1\r"));
    QTRY_VERIFY(heard("Notification", QAccessible::ObjectShow, QStringLiteral("Stand by")));
    QVERIFY(heard("Notification", QAccessible::Alert, QStringLiteral("Stand by")));
    QVERIFY(heard("Label25", QAccessible::NameChanged, QStringLiteral(" Stand by")));
    QVERIFY(heard("Label12", QAccessible::NameChanged, QStringLiteral(" _ _ _ 1  [CR] ")));
    QVERIFY(heard("Label11", QAccessible::NameChanged, m_panel->monitor().txd()));

    // No reply: the marker is announced.
    press(Qt::Key_Return);
    QCOMPARE(m_projector->read(9), QByteArray("TLPS   1\r"));
    m_panel->monitor().Timer2_Timer();
    QVERIFY(heard("Label12", QAccessible::NameChanged, QStringLiteral(" X X X X ")));
    QVERIFY(heard("Notification", QAccessible::ObjectShow, QStringLiteral("No reply (X X X X)")));

    // A cleared display is told, but nothing is announced for it.
    g_heard.clear();
    m_panel->monitor().Timer4_Timer();
    QVERIFY(heard("Label12", QAccessible::NameChanged, QString()));
    QVERIFY(heard("Label25", QAccessible::NameChanged, QString()));
    QVERIFY(!heard("Notification", QAccessible::ObjectShow, QString()));
    QCOMPARE(QApplication::focusWidget(), query);
}

void AccessTest::tabFollowsTheLayout_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("first");
    // The main window opens on POWER "On", the port dialog on its box (its "0" is
    // highlighted for the first key), the Command List on its catalog.
    QTest::newRow("main window") << QStringLiteral("Form1") << QStringLiteral("Command17");
    QTest::newRow("port dialog") << QStringLiteral("Form2") << QStringLiteral("Text1");
    QTest::newRow("Command List") << QStringLiteral("Form3") << QStringLiteral("Combo1");
    QTest::newRow("Traffic History") << QStringLiteral("TrafficHistory") << QStringLiteral("FilterText");
}

void AccessTest::tabFollowsTheLayout()
{
    QFETCH(QString, window);
    QFETCH(QString, first);
    fullView();
    QWidget *w = this->window(window);
    QVERIFY(w);
    QCOMPARE(focused(), first);

    const QStringList layout = tabStops(w);
    QVERIFY(layout.contains(first));
    // Once round with Tab from the first focus, then back with Shift+Tab.
    QStringList walked{focused()};
    for (qsizetype i = 1; i < layout.size(); ++i) {
        press(Qt::Key_Tab);
        walked.append(focused());
    }
    press(Qt::Key_Tab);
    QCOMPARE(focused(), first);
    const qsizetype start = layout.indexOf(first);
    const QStringList expected = layout.mid(start) + layout.mid(0, start);
    QCOMPARE(walked, expected);

    QStringList back{focused()};
    for (qsizetype i = 1; i < layout.size(); ++i) {
        press(Qt::Key_Tab, Qt::ShiftModifier);
        back.prepend(focused());
    }
    std::rotate(back.begin(), back.end() - 1, back.end());
    QCOMPARE(back, expected);
}

void AccessTest::returnAndEnterActivateTheFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("POWER On, Return")
        << QStringLiteral("Command17") << Qt::Key_Return << QByteArray("POWR   1\r");
    QTest::newRow("Input Check, Enter")
        << QStringLiteral("Command35") << Qt::Key_Enter << QByteArray("ICHK????\r");
    QTest::newRow("resize Normal") << QStringLiteral("Command23") << Qt::Key_Return
                                   << QByteArray("RASR   1\r");
    QTest::newRow("keystone SEND") << QStringLiteral("Command4") << Qt::Key_Return
                                   << QByteArray("KEYS  00\r");
    QTest::newRow("Dot By Dot: mouse only") << QStringLiteral("Command7") << Qt::Key_Return << QByteArray();
    QTest::newRow("volume: mouse only") << QStringLiteral("Command48") << Qt::Key_Enter << QByteArray();
}

void AccessTest::returnAndEnterActivateTheFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(Qt::Key, key);
    QFETCH(QByteArray, frame);
    fullView();
    QWidget *b = form().findChild<QWidget *>(button);
    b->setFocus();
    QTest::keyClick(b, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(sent(), frame);
    QCOMPARE(QApplication::focusWidget(), b);

    // In the Command List, SEND and CLOSE alike.
    if (button != u"Command17")
        return;
    QWidget *list = window(QStringLiteral("Form3"));
    QWidget *send = list->findChild<QWidget *>(QStringLiteral("Command1"));
    send->setFocus();
    QTest::keyClick(send, key);
    QCOMPARE(sent(), QByteArray("POWR   1\r"));
    QWidget *close = list->findChild<QWidget *>(QStringLiteral("Command2"));
    close->setFocus();
    QTest::keyClick(close, key);
    QTRY_VERIFY(!m_panel->commandList());
    QVERIFY(form().findChild<QWidget *>(QStringLiteral("Frame15"))->isVisible());
}

void AccessTest::returnOnAnOptionSelectsItAsSpaceDoes()
{
    auto *sVideo = form().findChild<QRadioButton *>(QStringLiteral("Option2"));
    sVideo->setFocus();
    QTest::keyClick(sVideo, Qt::Key_Return);
    QVERIFY(sVideo->isChecked());
    QVERIFY(!form().findChild<QWidget *>(QStringLiteral("Command7"))->isEnabled());
    QVERIFY(sent().isEmpty());
}

void AccessTest::returnOnCancelCancels()
{
    // Port 1 in force; COM2 names no device. Return on the focused Cancel goes back
    // to port 1; it must not press OK, which would try COM2.
    m_rig->temp.set(QStringLiteral("Ports/COM2"), QStringLiteral("/dev/orvel-no-such-device"));
    QWidget *dialog = window(QStringLiteral("Form2"));
    QVERIFY(dialog);
    QTest::mouseClick(dialog->findChild<QRadioButton *>(QStringLiteral("Option4")), Qt::LeftButton);
    QCOMPARE(m_panel->portChoice().ComPortNo, qint16(2));
    QWidget *cancel = dialog->findChild<QWidget *>(QStringLiteral("Command2"));
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key_Return);
    QTRY_VERIFY(!m_panel->comPortDialog());
    QVERIFY(m_panel->serialLink().isOpen());
    QCOMPARE(m_panel->portChoice().ComPortNo, qint16(1));
}

void AccessTest::escapeClosesTheCommandListAsCloseDoes()
{
    QWidget *list = window(QStringLiteral("Form3"));
    QVERIFY(list);
    QVERIFY(!form().findChild<QWidget *>(QStringLiteral("Frame15"))->isVisibleTo(&form()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!m_panel->commandList());
    QVERIFY(form().findChild<QWidget *>(QStringLiteral("Frame15"))->isVisibleTo(&form()));
    QCOMPARE(m_panel->monitor().timer2().interval(), 1000);
    QCOMPARE(m_panel->monitor().timer4().interval(), 1200);
}

void AccessTest::escapeInThePortDialogDoesWhatCancelDoes()
{
    m_rig->temp.set(QStringLiteral("Ports/COM2"), QStringLiteral("/dev/orvel-no-such-device"));
    QWidget *dialog = window(QStringLiteral("Form2"));
    QVERIFY(dialog);
    QVERIFY(!m_panel->serialLink().isOpen());
    QTest::mouseClick(dialog->findChild<QRadioButton *>(QStringLiteral("Option4")), Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!m_panel->comPortDialog());
    QVERIFY(m_panel->serialLink().isOpen()); // port 1 again
    QCOMPARE(m_panel->portChoice().ComPortNo, qint16(1));
    QCOMPARE(m_rig->temp.value(QStringLiteral("StartUP/ComPort")).toString(), QStringLiteral("1"));
}

void AccessTest::focusRingStandsOut_data()
{
    QTest::addColumn<QString>("window");
    for (const char *name : {"Form1", "Form2", "Form3"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void AccessTest::focusRingStandsOut()
{
    QFETCH(QString, window);
    fullView();
    QWidget *w = this->window(window);
    QVERIFY(w);
    // The window without a focus against the window with the focus on each control in
    // turn: round the control, the pixels that change by at least 3:1 cover at least
    // the area of a 2-pixel line along its whole outline.
    for (const QString &name : tabStops(w)) {
        QWidget *control = w->findChild<QWidget *>(name);
        if (QWidget *focus = QApplication::focusWidget())
            focus->clearFocus();
        const QImage before = w->grab().toImage();
        control->setFocus();
        QCOMPARE(focused(), name);
        const QImage after = w->grab().toImage();
        QCOMPARE(after.size(), before.size());
        const QRect r(control->mapTo(w, QPoint(0, 0)), control->size());
        const QRect around = r.adjusted(-4, -4, 4, 4).intersected(w->rect());
        int changed = 0;
        for (int y = around.top(); y <= around.bottom(); ++y) {
            for (int x = around.left(); x <= around.right(); ++x) {
                if (r.adjusted(1, 1, -1, -1).contains(x, y))
                    continue; // the face: its own look on focus is extra
                const QPoint p = QPoint(x, y) * after.devicePixelRatio();
                if (ui::contrastRatio(before.pixelColor(p), after.pixelColor(p)) >= 3.0)
                    ++changed;
            }
        }
        const int needed = 2 * 2 * (r.width() + r.height());
        QVERIFY2(changed >= needed,
                 qPrintable(QStringLiteral("%1: %2 of %3").arg(name).arg(changed).arg(needed)));
    }
}

QTEST_MAIN(AccessTest)
#include "tst_access.moc"
