/*
 * Drives the started panel's main window through a test rig whose projector end reads back the
 * bytes the window writes to its port, and checks the window against a table of its definition and
 * the frames each button must send. Each test gets a fresh rig from init, which cleanup destroys,
 * so the selected option, a volume hold or a closed port never carries over to the next test.
 * Controls are found by object name under the main window. The tests treat each call of sent() as
 * returning only what arrived since the previous call. Timer ticks are given by calling
 * Timer1_Timer directly, and the timer's own ticks are counted where they can come in between.
 */
#include "contrast.h"
#include "monitor/tokens.h"
#include "panelfixture.h"
#include "ui/common/look.h"
#include "ui/common/twips.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyleFactory>

using namespace orvel;
using namespace std::chrono_literals;

// The main window against its definition, and every button that sends, on a
// pseudo-terminal whose far end plays the projector.
class MainWindowTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init before each test function and, for data-driven tests, before each data
    // row.
    void init();
    void cleanup();
    // Each _data slot fills the rows for the slot of the same name without the suffix; the test
    // slot then runs once per row.
    void matchesTheDefinition_data();
    void matchesTheDefinition();
    void namesEveryControlForScreenReaders();
    void drawsColouredButtonsInTheirColourUnderEveryStyle();
    void directButtonSendsItsFrame_data();
    void directButtonSendsItsFrame();
    void resizeButtonSendsForTheSelectedOption_data();
    void resizeButtonSendsForTheSelectedOption();
    void enablingRowFollowsTheSelection_data();
    void enablingRowFollowsTheSelection();
    void dotByDotActsOnAnyMousePressOnly();
    void volumeClickSendsOneStep();
    void volumeHoldRepeatsUntilTheRelease();
    void secondVolumePressDuringAHoldDoesNothing();
    void volumeActsOnMouseOnly();
    void keystoneSendsTheSelectedEntry_data();
    void keystoneSendsTheSelectedEntry();
    void keystoneSendsNothingWithoutAnEntry();
    void rxdShowsALongReplyWithoutPaintingItAgain();
    void compactViewKeepsTheFocusInView();
    void titleAndTxdTellWhenNoPortIsOpen();
    void titleTellsOfALostPort();

private:
    ui::Form1 &form() { return m_panel->mainWindow(); }
    // Searches the main window's descendants recursively by object name; it returns null when no
    // control has that name or when it is not a T, and most callers pass the result on without
    // checking.
    template <typename T = QWidget> T *control(const char *name)
    {
        return form().findChild<T *>(QString::fromLatin1(name));
    }
    // Everything the projector has been sent so far.
    QByteArray sent() { return m_projector->readFor(30); }

    // Owns the started panel and its projector end; m_projector and m_panel point into it and are
    // only valid until cleanup resets it.
    std::unique_ptr<test::StartedPanel> m_rig;
    test::ProjectorEnd *m_projector = nullptr;
    app::Panel *m_panel = nullptr;
};

// The pointers are taken only after isReady passes, and the wait for exposure makes sure grabs,
// focus and mouse events land on a window that is shown.
void MainWindowTest::init()
{
    m_rig = std::make_unique<test::StartedPanel>();
    QVERIFY(m_rig->isReady());
    m_projector = &m_rig->projector;
    m_panel = &m_rig->panel;
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
}

// Resetting the rig after every test makes the next init build its own panel;
// titleTellsOfALostPort resets it itself, and a second reset of an empty unique_ptr does nothing.
void MainWindowTest::cleanup()
{
    m_rig.reset();
}

namespace {

// Marks rows whose colour is not checked; the colours are &H00BBGGRR& values with a zero top byte,
// so none of them can equal 0xFFFFFFFF.
constexpr unsigned kNone = 0xFFFFFFFF; // system colours
// Point sizes as the definition gives them; 7.5, 9.75 and 10.5 are fractional, which is why the
// font check uses pointSizeF.
constexpr double kPt7_5 = 7.5, kPt9 = 9, kPt9_75 = 9.75, kPt10_5 = 10.5, kPt12 = 12;

// One control of the window definition, with its geometry in twips relative to its parent. A null
// caption, an empty rectangle, zero points or kNone each turn off the matching check in
// matchesTheDefinition.
struct Control
{
    const char *name;
    const char *parent; // null: the window itself
    const char *caption;
    // A default QRect, as in the Frame10 rows, is null and skips the geometry check.
    QRect twips;
    unsigned colour; // background, &H00BBGGRR&
    // Zero for the frames, whose font is not checked.
    double points;
    bool bold;
};

// The window definition, control by control.
const Control kDefinition[] = {
    {"Frame1", nullptr, nullptr, {120, 0, 1210, 1575}, ui::kInactiveTitleText, 0, false},
    {"Label1", "Frame1", "POWER", {120, 240, 970, 255}, ui::kInactiveTitleText, kPt9, true},
    {"Command17", "Frame1", "On", {180, 600, 870, 300}, ui::kLightGreen, kPt9, true},
    {"Command18", "Frame1", "Off", {180, 1080, 870, 300}, ui::kLightRed, kPt9, true},
    {"Frame2", nullptr, nullptr, {1440, 0, 4870, 1575}, kNone, 0, false},
    {"Label2", "Frame2", "Input Change", {1440, 120, 1815, 255}, kNone, kPt9, true},
    {"Command27", "Frame2", "COMPUTER", {120, 360, 1350, 300}, ui::kTeal, kPt9_75, true},
    {"Command3", "Frame2", "VIDEO", {1590, 360, 900, 300}, ui::kTeal, kPt9_75, true},
    {"Command9", "Frame2", "S-VIDEO", {2640, 360, 1035, 300}, ui::kTeal, kPt9_75, true},
    {"Command36", "Frame2", "DVI", {3840, 360, 900, 300}, ui::kTeal, kPt9_75, true},
    {"Command37", "Frame2", "DVI-D-COMPUTER", {120, 780, 2350, 300}, ui::kTeal, kPt9_75, true},
    {"Command39", "Frame2", "DVI-ANALOG", {2640, 780, 2100, 300}, ui::kTeal, kPt9_75, true},
    {"Command38", "Frame2", "DVI- D-VIDEO", {120, 1180, 2350, 300}, ui::kTeal, kPt9_75, true},
    {"Frame16", nullptr, nullptr, {6405, 0, 1305, 1575}, kNone, 0, false},
    {"Label17", "Frame16", "VOLUME", {120, 120, 1065, 255}, kNone, kPt9, true},
    {"Command48", "Frame16", "", {120, 600, 1000, 300}, ui::kLightYellow, kPt12, true},
    {"Command49", "Frame16", "", {120, 1080, 1000, 300}, ui::kLightYellow, kPt12, true},
    {"Frame5", nullptr, nullptr, {7800, 0, 1305, 1575}, kNone, 0, false},
    {"Label6", "Frame5", "AV Mute", {120, 120, 1065, 255}, kNone, kPt9, true},
    {"Command24", "Frame5", "ON", {120, 600, 1000, 300}, ui::kLightGreen, kPt9, true},
    {"Command32", "Frame5", "OFF", {120, 1080, 1000, 300}, ui::kLightRed, kPt9_75, true},
    {"Frame19", nullptr, nullptr, {9240, 0, 1305, 1575}, kNone, 0, false},
    {"Label3", "Frame19", "Inside SP", {120, 120, 1065, 255}, kNone, kPt9, true},
    {"Command1", "Frame19", "ON", {120, 600, 1000, 300}, ui::kLightGreen, kPt9, true},
    {"Command2", "Frame19", "OFF", {120, 1080, 1000, 300}, ui::kLightRed, kPt9, true},
    {"Command13", nullptr, "Auto Sync", {120, 1920, 1100, 300}, ui::kTeal, kPt9, true},
    {"Frame6", nullptr, nullptr, {1440, 1680, 3520, 2655}, kNone, 0, false},
    {"Label7", "Frame6", "Resize", {1320, 120, 975, 255}, kNone, kPt9, true},
    {"Option1", "Frame6", "Computer", {120, 360, 1335, 255}, kNone, kPt9, true},
    {"Option4", "Frame6", "DVI", {1800, 360, 855, 255}, kNone, kPt9, true},
    {"Option2", "Frame6", "S-Video", {120, 720, 1215, 255}, kNone, kPt9, true},
    {"Option3", "Frame6", "Video", {1800, 720, 855, 255}, kNone, kPt9, true},
    {"Command23", "Frame6", "Normal", {60, 1340, 1000, 300}, ui::kTeal, kPt9, true},
    {"Command5", "Frame6", "Stretch", {1140, 1340, 1000, 300}, ui::kTeal, kPt9, true},
    {"Command7", "Frame6", "Dot By Dot", {2220, 1340, 1200, 300}, ui::kTeal, kPt9, true},
    {"Command8", "Frame6", "Full", {60, 1750, 1000, 300}, ui::kTeal, kPt9, true},
    {"Command14", "Frame6", "Border", {1140, 1750, 1000, 300}, ui::kTeal, kPt9, true},
    {"Command15", "Frame6", "Area Zoom", {2220, 1750, 1200, 300}, ui::kTeal, kPt9, true},
    {"Command19", "Frame6", "V-Stretch", {60, 2160, 1000, 300}, ui::kTeal, kPt9, true},
    {"Frame17", nullptr, nullptr, {5020, 1680, 1305, 1575}, kNone, 0, false},
    {"Label16", "Frame17", "Fan Mode", {120, 120, 1065, 255}, kNone, kPt9, true},
    {"Command11", "Frame17", "Normal", {120, 600, 1000, 300}, ui::kTeal, kPt9, true},
    {"Command12", "Frame17", "High", {129, 1080, 1000, 300}, ui::kTeal, kPt9, true},
    {"Frame3", nullptr, nullptr, {6405, 1680, 1305, 1575}, kNone, 0, false},
    {"Label4", "Frame3", "Eco+Quiet", {120, 120, 1065, 255}, kNone, kPt9, true},
    {"Command6", "Frame3", "ON", {120, 600, 1000, 300}, ui::kLightGreen, kPt9, true},
    {"Command10", "Frame3", "OFF", {120, 1080, 1000, 300}, ui::kLightRed, kPt9, true},
    {"Frame7", nullptr, nullptr, {7800, 1680, 1305, 1575}, kNone, 0, false},
    {"Label8", "Frame7", "FREEZE", {120, 120, 1065, 255}, kNone, kPt9, true},
    {"Command25", "Frame7", "ON", {120, 600, 1000, 300}, ui::kLightGreen, kPt9, true},
    {"Command26", "Frame7", "OFF", {120, 1080, 1000, 300}, ui::kLightRed, kPt9, true},
    {"Frame4", nullptr, nullptr, {9240, 1680, 1305, 1575}, kNone, 0, false},
    {"Label5", "Frame4", "OSD Display", {120, 120, 1065, 255}, kNone, kPt9, true},
    {"Command21", "Frame4", "On", {120, 600, 1000, 300}, ui::kLightGreen, kPt9, true},
    {"Command22", "Frame4", "Off", {120, 1080, 1000, 300}, ui::kLightRed, kPt9, true},
    {"Frame10", nullptr, nullptr, {5040, 3350, 3705, 960}, kNone, 0, false},
    {"Label13", "Frame10", "KEYSTONE", {}, kNone, kPt9, true},
    {"Combo1", "Frame10", nullptr, {}, kNone, kPt9_75, true},
    {"Command4", "Frame10", "SEND", {}, ui::kTeal, kPt9, true},
    {"Label14", "Frame10", "-80 - +80 (XGA)", {}, kNone, kPt7_5, false},
    {"Label15", "Frame10", "-40 - +40 (SVGA)", {}, kNone, kPt7_5, false},
    {"Command16", nullptr, "END", {9000, 3840, 1500, 375}, kNone, kPt12, true},
    {"Frame9", nullptr, nullptr, {120, 4700, 3855, 948}, kNone, 0, false},
    {"Label9", "Frame9", "TxD", {120, 240, 435, 255}, kNone, kPt9_75, true},
    {"Label10", "Frame9", "RxD", {120, 612, 435, 255}, kNone, kPt9_75, true},
    {"Label11", "Frame9", "", {600, 195, 3135, 300}, ui::kWhite, kPt12, true},
    {"Label12", "Frame9", "", {585, 555, 3135, 300}, ui::kWhite, kPt12, true},
    {"Command44", nullptr, "Power Status", {4200, 4680, 1980, 346}, ui::kLightCyan, kPt9_75, true},
    {"Command46", nullptr, "PJ Condition", {6200, 4680, 1980, 346}, ui::kLightCyan, kPt9_75, true},
    {"Command30", nullptr, "Lamp Status", {8200, 4680, 1980, 346}, ui::kLightCyan, kPt9_75, true},
    {"Command45", nullptr, "Lamp Power", {4200, 5035, 1980, 346}, ui::kLightCyan, kPt9_75, true},
    {"Command20", nullptr, "Lamp Quantity", {6200, 5035, 1980, 346}, ui::kLightCyan, kPt9_75, true},
    {"Command31", nullptr, "LampUsageTime H", {8200, 5035, 1980, 346}, ui::kLightCyan, kPt9_75, true},
    {"Command54", nullptr, "LampUsageTime M", {4200, 5390, 1980, 346}, ui::kLightCyan, kPt9_75, true},
    {"Command28", nullptr, "Lamp Life  (%)", {6200, 5390, 1980, 346}, ui::kLightCyan, kPt9_75, true},
    {"Command34", nullptr, "Input RGB Check", {8200, 5400, 1980, 346}, ui::kLightCyan, kPt9_75, true},
    {"Command47", nullptr, "Input Video Check", {4200, 5745, 1980, 346}, ui::kLightCyan, kPt9_75, true},
    {"Command29", nullptr, "Input Mode Check", {6200, 5745, 1980, 346}, ui::kLightCyan, kPt9_75, true},
    {"Command35", nullptr, "Input Check", {8200, 5745, 1980, 346}, ui::kLightCyan, kPt9_75, true},
    {"Label28",
     nullptr,
     "[CR] :Carriage Return Code (0x0D)",
     {120, 5705, 3495, 255},
     ui::kSilver,
     kPt9_75,
     true},
    {"Label19", nullptr, "[ACK]:ACKnowledge Code (0x06)", {120, 5880, 3495, 255}, ui::kSilver, kPt9_75, true},
    {"Label27", nullptr, "_ :Space Code (0x20)", {120, 6100, 2295, 255}, ui::kSilver, kPt9_75, true},
    {"Frame15", nullptr, nullptr, {120, 6450, 5745, 560}, kNone, 0, false},
    {"Label26", "Frame15", "STATUS", {120, 210, 855, 180}, kNone, kPt9_75, true},
    {"Label25", "Frame15", "", {1020, 135, 4590, 285}, ui::kWhite, kPt10_5, true},
    {"Command33", nullptr, "COM", {6000, 6600, 1850, 375}, kNone, kPt9_75, true},
    {"Command74", nullptr, "Command Table", {7920, 6600, 1850, 375}, kNone, kPt9_75, true},
};

// Returns the text of a label or of any button kind, and an empty string for anything else, such
// as a frame or the combo box. The definition therefore gives those a null caption.
QString textOf(QWidget *widget)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    return QString();
}

} // namespace

// One row per definition entry, named after its control, so a failure names the control that
// differs.
void MainWindowTest::matchesTheDefinition_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(kDefinition)); ++i)
        QTest::newRow(kDefinition[i].name) << i;
}

// Every row also checks the window-wide title, width and colour; a fault in them therefore fails
// all rows, not just one.
void MainWindowTest::matchesTheDefinition()
{
    QFETCH(int, row);
    const Control &c = kDefinition[row];
    QCOMPARE(form().windowTitle(), QStringLiteral("ORVEL  ORV-5600  Ver.2.0"));
    // The width is converted from twips with ui::px, the same conversion the controls' geometry
    // goes through.
    QCOMPARE(form().width(), ui::px(10725));
    QCOMPARE(form().palette().color(QPalette::Window), ui::fromBgr(ui::kSilver));

    QWidget *widget = control(c.name);
    QVERIFY(widget);
    // The parent is compared by name, so a control moved into another frame fails here even if its
    // coordinates still match.
    QCOMPARE(widget->parentWidget(), c.parent ? control(c.parent) : &form());
    // QWidget::geometry is relative to the parent, as the definition's twips are; both sides go
    // through ui::toPixels before the comparison.
    if (!c.twips.isNull())
        QCOMPARE(widget->geometry(),
                 ui::toPixels({c.twips.x(), c.twips.y(), c.twips.width(), c.twips.height()}));
    if (c.caption)
        QCOMPARE(textOf(widget), QString::fromLatin1(c.caption));
    // Family, size and weight are compared only for rows with a point size, which leaves out the
    // frames.
    if (c.points > 0) {
        QCOMPARE(widget->font().family(), QStringLiteral("IPAPGothic"));
        QCOMPARE(widget->font().pointSizeF(), c.points);
        QCOMPARE(widget->font().bold(), c.bold);
    }
    // Buttons are filled from the Button role and labels and frames from Window, so the role that
    // is checked follows the widget kind; the combo box row uses kNone and skips this.
    if (c.colour != kNone) {
        const QPalette::ColorRole role =
            qobject_cast<QAbstractButton *>(widget) ? QPalette::Button : QPalette::Window;
        QCOMPARE(widget->palette().color(role), ui::fromBgr(c.colour));
    }
}

// Every named control must offer a screen reader either an accessible name or visible text, and an
// empty display must have a description.
void MainWindowTest::namesEveryControlForScreenReaders()
{
    // findChildren is recursive, so controls inside the frames are included.
    const QList<QWidget *> widgets = form().findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_")))
            continue; // the toolkit's own inner parts (the list's line edit and popup)
        // A display is named by the text it shows, empty while it shows none; its description says what it
        // is.
        const auto *label = qobject_cast<QLabel *>(widget);
        if (label && label->text().isEmpty())
            QVERIFY2(!widget->accessibleDescription().isEmpty(), qPrintable(widget->objectName()));
        else
            QVERIFY2(!widget->accessibleName().isEmpty() || !textOf(widget).isEmpty(),
                     qPrintable(widget->objectName()));
    }
    // The volume buttons have empty captions, so only their accessible names can tell them apart.
    QCOMPARE(control("Command48")->accessibleName(), QStringLiteral("Volume up"));
    QCOMPARE(control("Command49")->accessibleName(), QStringLiteral("Volume down"));
    QCOMPARE(control("Command44")->accessibleName(), QStringLiteral("Power Status"));
    // availableSizes lists only the sizes the icon actually holds, so the icon must contain a
    // 32-by-32 image, not just scale to it.
    QVERIFY(form().windowIcon().availableSizes().contains(QSize(32, 32)));
}

// Tries every style key this platform offers and sets the previous style again once all have
// passed.
void MainWindowTest::drawsColouredButtonsInTheirColourUnderEveryStyle()
{
    // The name is kept so the style can be created again by key afterwards.
    const QString before = QApplication::style()->name();
    for (const QString &key : QStyleFactory::keys()) {
        QApplication::setStyle(QStyleFactory::create(key));
        for (const auto &[name, colour] : {std::pair{"Command17", ui::kLightGreen},
                                           {"Command18", ui::kLightRed},
                                           {"Command13", ui::kTeal},
                                           {"Command44", ui::kLightCyan},
                                           {"Command48", ui::kLightYellow}}) {
            QWidget *button = control(name);
            // grab renders the button as the current style paints it, so the sampled pixel is what
            // a user would see.
            const QImage face = button->grab().toImage();
            // Beside the border, clear of the caption.
            const QColor pixel = face.pixelColor(face.width() * 0.05 + 3, face.height() / 2);
            QVERIFY2(pixel == ui::fromBgr(colour), qPrintable(key + QLatin1Char(' ') + QLatin1String(name) +
                                                              QLatin1Char(' ') + pixel.name()));
        }
    }
    QApplication::setStyle(QStyleFactory::create(before));
}

void MainWindowTest::directButtonSendsItsFrame_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("option"); // the input option selected first, 0 for none

    // Adds the carriage return that ends every frame, so the table lists frames without it. A
    // third argument names the option the click must leave checked.
    const auto row = [](const char *name, const char *frame, int option = 0) {
        QTest::newRow(name) << QByteArray(name) << QByteArray(frame) + '\r' << option;
    };
    row("Command17", "POWR   1");
    row("Command18", "POWR   0");
    // The input buttons carry the number of the option they select, for example 1 for COMPUTER and
    // 3 for VIDEO.
    row("Command27", "IRGB   1", 1);
    row("Command3", "IVED   2", 3);
    row("Command9", "IVED   1", 2);
    row("Command36", "IRGB   2", 4);
    row("Command37", "IBDS   1", 4);
    row("Command39", "IBDS   2", 4); // "DVI-ANALOG"
    row("Command38", "IBDS   3", 4); // "DVI- D-VIDEO"
    row("Command24", "IMBK   1");
    row("Command32", "IMBK   0");
    row("Command1", "ASPK   1");
    row("Command2", "ASPK   0");
    row("Command13", "ADJS   1");
    row("Command11", "HLMD   0");
    row("Command12", "HLMD   1");
    row("Command6", "THMD   1");
    row("Command10", "THMD   0");
    row("Command25", "FREZ   1");
    row("Command26", "FREZ   0");
    row("Command21", "IMDI   1");
    row("Command22", "IMDI   0");
    row("Command44", "POWR????");
    row("Command46", "TABN   1");
    row("Command30", "TLPS   1");
    row("Command45", "TPOW   1");
    row("Command20", "TLPN   1");
    row("Command31", "TLTT   1");
    row("Command54", "TLTM   1");
    row("Command28", "TLTL   1");
    row("Command34", "IRGB????");
    row("Command47", "IVED????");
    row("Command29", "IMOD????");
    row("Command35", "ICHK????");
}

void MainWindowTest::directButtonSendsItsFrame()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, frame);
    QFETCH(int, option);

    // Start from a video option, so that every input button's selection shows.
    control<QRadioButton>("Option3")->click();
    // Counts txdChanged, so each click must show exactly one frame.
    QSignalSpy txd(&m_panel->monitor(), &monitor::TrafficMonitor::txdChanged);
    bool enabledAtSend = false;
    // Reads Command7's state each time txdChanged is emitted, so the value kept is the one in
    // force when the frame was shown, not after the click returns.
    connect(&m_panel->monitor(), &monitor::TrafficMonitor::txdChanged, this,
            [&] { enabledAtSend = control("Command7")->isEnabled(); });

    // test::click clicks the named control under the given window.
    test::click(&form(), name.constData());
    // The projector end and the monitor's last command must both hold the frame, carriage return
    // included.
    QCOMPARE(sent(), frame);
    QCOMPARE(m_panel->monitor().lastCommand(), frame);
    // Exactly one emission, so a click never shows its frame twice.
    QCOMPARE(txd.size(), 1);
    // An input button must check the option it selects; any other button must leave Option3,
    // chosen at the start, checked.
    if (option) {
        QVERIFY(control<QRadioButton>(QByteArray("Option" + QByteArray::number(option)).constData())
                    ->isChecked());
        // The option's enabling row is in force when the frame goes out.
        QCOMPARE(enabledAtSend, option == 1 || option == 4);
    } else {
        QVERIFY(control<QRadioButton>("Option3")->isChecked());
    }
}

// One row per resize button and option: 7 buttons by 4 options gives 28 rows.
void MainWindowTest::resizeButtonSendsForTheSelectedOption_data()
{
    QTest::addColumn<QByteArray>("option");
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("frame"); // empty: disabled, sends nothing

    // Options in the same order as the frame columns below.
    const char *options[] = {"Option1", "Option2", "Option3", "Option4"};
    struct Row
    {
        const char *button;
        const char *frames[4];
    };
    // Each row lists the button's frame under Option1, Option2, Option3 and Option4, in that
    // order.
    const Row rows[] = {
        {"Command23", {"RASR   1", "RASV   1", "RBSV   1", "RBSR   1"}},
        {"Command5", {"RASR   2", "RASV   2", "RBSV   2", "RBSR   2"}},
        {"Command7", {"RASR   3", "", "", "RBSR   3"}},
        {"Command8", {"RASR   5", "", "", "RBSR   5"}},
        {"Command14", {"RASR   6", "RASV   3", "RBSV   3", "RBSR   6"}},
        {"Command15", {"RASR  10", "RASV  10", "RBSV  10", "RBSR  10"}},
        {"Command19", {"RASR  11", "RASV  11", "RBSV  11", "RBSR  11"}},
    };
    for (const Row &row : rows) {
        for (int o = 0; o < 4; ++o) {
            // An empty entry means the button is disabled under that option, and the row then
            // expects no bytes at all rather than a lone carriage return.
            const QByteArray frame = *row.frames[o] ? QByteArray(row.frames[o]) + '\r' : QByteArray();
            // Rows are named with the button first, as in "Command7 Option2".
            QTest::addRow("%s %s", row.button, options[o])
                << QByteArray(options[o]) << QByteArray(row.button) << frame;
        }
    }
}

// Selects an option, then presses one resize button and checks the frame it sends, or that it
// sends nothing.
void MainWindowTest::resizeButtonSendsForTheSelectedOption()
{
    QFETCH(QByteArray, option);
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, frame);

    test::click(&form(), option.constData());
    QVERIFY(sent().isEmpty()); // selecting an option never writes to the port
    // Kept so the test can show that a disabled button leaves the last command unchanged.
    const QByteArray before = m_panel->monitor().lastCommand();

    QWidget *target = control(button.constData());
    if (button == "Command7")
        QTest::mousePress(target, Qt::LeftButton); // "Dot By Dot" acts on the press
    else
        QTest::mouseClick(target, Qt::LeftButton);
    // The frame is checked before the release of Command7, so it is the one sent on the press
    // alone.
    QCOMPARE(sent(), frame);
    // The button is enabled exactly when the option gives it a frame.
    QCOMPARE(target->isEnabled(), !frame.isEmpty());
    QCOMPARE(m_panel->monitor().lastCommand(), frame.isEmpty() ? before : frame);
    // Releases Command7 only after the checks, since its press was made without a release.
    if (button == "Command7")
        QTest::mouseRelease(target, Qt::LeftButton);
}

// Each option and each input button, paired with whether Dot By Dot and Full must then be enabled.
void MainWindowTest::enablingRowFollowsTheSelection_data()
{
    QTest::addColumn<QByteArray>("selector"); // an option, or an input button
    QTest::addColumn<bool>("dotByDotAndFull");

    QTest::newRow("Option1") << QByteArray("Option1") << true;
    QTest::newRow("Option2") << QByteArray("Option2") << false;
    QTest::newRow("Option3") << QByteArray("Option3") << false;
    QTest::newRow("Option4") << QByteArray("Option4") << true;
    QTest::newRow("COMPUTER") << QByteArray("Command27") << true;
    QTest::newRow("VIDEO") << QByteArray("Command3") << false;
    QTest::newRow("S-VIDEO") << QByteArray("Command9") << false;
    QTest::newRow("DVI") << QByteArray("Command36") << true;
    QTest::newRow("DVI-D-COMPUTER") << QByteArray("Command37") << true;
    QTest::newRow("DVI-ANALOG") << QByteArray("Command39") << true;
    QTest::newRow("DVI- D-VIDEO") << QByteArray("Command38") << true;
}

void MainWindowTest::enablingRowFollowsTheSelection()
{
    QFETCH(QByteArray, selector);
    QFETCH(bool, dotByDotAndFull);

    // From each starting row, so that every change of state is seen.
    for (const char *start : {"Option1", "Option2"}) {
        test::click(&form(), start);
        // Option1 and Option2 leave Command7 and Command8 in opposite states, so each selector is
        // seen both changing the state and keeping it.
        test::click(&form(), selector.constData());
        // These five resize buttons stay enabled whatever is selected.
        for (const char *name : {"Command23", "Command5", "Command14", "Command15", "Command19"})
            QVERIFY2(control(name)->isEnabled(), name);
        QCOMPARE(control("Command7")->isEnabled(), dotByDotAndFull);
        QCOMPARE(control("Command8")->isEnabled(), dotByDotAndFull);
        // There must be exactly four options with exactly one checked, so an input button sets the
        // options exclusively, as a click on an option does.
        const QList<QRadioButton *> options = control("Frame6")->findChildren<QRadioButton *>();
        QCOMPARE(options.size(), 4);
        const int checked = int(
            std::count_if(options.cbegin(), options.cend(), [](QRadioButton *r) { return r->isChecked(); }));
        QCOMPARE(checked, 1);
    }
}

// Dot By Dot sends on a press of any mouse button, and sends nothing on release, on a key press,
// or for another button pressed with the right button.
void MainWindowTest::dotByDotActsOnAnyMousePressOnly()
{
    test::click(&form(), "Option4");
    QWidget *dotByDot = control("Command7");
    // A right-button press, which a plain button click would not react to.
    QTest::mousePress(dotByDot, Qt::RightButton);
    QCOMPARE(sent(), QByteArray("RBSR   3\r"));                           // at once, before the release
    QTest::mouseRelease(dotByDot, Qt::RightButton, {}, QPoint(-40, -40)); // released off the button
    // The release, made off the button, adds nothing.
    QVERIFY(sent().isEmpty());

    dotByDot->setFocus();
    // Space, Return and Enter on the focused button must all send nothing.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(dotByDot, key);
    QVERIFY(sent().isEmpty());

    // A right-button click on any other resize button sends nothing.
    QTest::mouseClick(control("Command23"), Qt::RightButton);
    QVERIFY(sent().isEmpty());
}

// A single click of volume up sends one frame, then puts the three timers into their idle
// settings.
void MainWindowTest::volumeClickSendsOneStep()
{
    QWidget *up = control("Command48");
    // While the button is held, the timers run at 100, 150 and 200 ms and Timer1 is running.
    QTest::mousePress(up, Qt::LeftButton);
    QCOMPARE(m_panel->monitor().timer1().intervalAsDuration(), 100ms);
    QCOMPARE(m_panel->monitor().timer2().intervalAsDuration(), 150ms);
    QCOMPARE(m_panel->monitor().timer4().intervalAsDuration(), 200ms);
    QVERIFY(m_panel->monitor().timer1().isActive());
    QTest::mouseRelease(up, Qt::LeftButton);
    // The press sends the frame, as secondVolumePressDuringAHoldDoesNothing shows, so a click with
    // no tick in between gives exactly one frame.
    QCOMPARE(sent(), QByteArray("VOUD +10\r"));

    // After the release: nothing repeats, the intervals are 500 and 1000 ms, the displays are empty.
    QVERIFY(!m_panel->monitor().timer1().isActive());
    QVERIFY(!m_panel->monitor().timer2().isActive());
    // After the release only Timer4 keeps running, now at 1000 ms.
    QVERIFY(m_panel->monitor().timer4().isActive());
    QCOMPARE(m_panel->monitor().timer1().intervalAsDuration(), 100ms);
    QCOMPARE(m_panel->monitor().timer2().intervalAsDuration(), 500ms);
    QCOMPARE(m_panel->monitor().timer4().intervalAsDuration(), 1000ms);
    QCOMPARE(m_panel->monitor().txd(), QString());
    QCOMPARE(m_panel->monitor().rxd(), QString());
    // Both the repeat mode and the held button reset to zero.
    QCOMPARE(form().repeatMode(), quint8(0));
    QCOMPARE(form().volHeld(), qint16(0));
    form().Timer1_Timer(); // a tick after the release
    QVERIFY(sent().isEmpty());
}

void MainWindowTest::volumeHoldRepeatsUntilTheRelease()
{
    // Timer1 runs on its own while the button is held, and the test waits for the projector's
    // answers meanwhile: on a busy machine its own ticks come between those the test gives.
    // Each of them sends at most one step, so they are counted and allowed for, never more.
    QSignalSpy ownTicks(&m_panel->monitor().timer1(), &QTimer::timeout);
    QVERIFY(ownTicks.isValid());
    const QByteArray step("VOUD -01\r");
    // Returns how many whole steps the bytes hold, or -1 if they hold anything else. A step is 9
    // bytes, so 18 matching bytes give 18 / 9 = 2; empty bytes give 0, and a partial or different
    // frame fails the equality.
    const auto steps = [&step](const QByteArray &bytes) {
        const qsizetype count = bytes.size() / step.size();
        return bytes == step.repeated(count) ? count : -1;
    };

    QWidget *down = control("Command49");
    // A middle-button press with Shift starts the hold as well; afterwards the repeat mode reads
    // 10.
    QTest::mousePress(down, Qt::MiddleButton, Qt::ShiftModifier);
    QCOMPARE(form().repeatMode(), quint8(10));
    // The projector answers with a single 0x06 byte, and the test waits for it to reach the
    // monitor's buffer before giving any ticks.
    m_projector->write("\x06");
    QTRY_COMPARE(m_panel->monitor().rxBuffer(), QByteArray("\x06"));
    // Three ticks given by the test, each of which must send one small step.
    for (int tick = 0; tick < 3; ++tick)
        form().Timer1_Timer();
    const QByteArray held = sent();
    // The first 9 bytes are the frame sent on the press; everything after it must be whole small
    // steps.
    QVERIFY2(held.startsWith("VOUD -10\r"), held.constData());
    const qsizetype heldSteps = steps(held.mid(9));
    // At least the three given ticks, and at most those plus the ticks the timer fired by itself
    // while the test waited.
    QVERIFY2(
        heldSteps >= 3 && heldSteps <= 3 + ownTicks.size(),
        qPrintable(QStringLiteral("%1 after %2 own ticks").arg(QLatin1String(held)).arg(ownTicks.size())));
    QCOMPARE(m_panel->monitor().lastCommand(), step);
    QVERIFY(m_panel->monitor().timer1().isActive());

    // Ticks counted from here are the ones that could send a step after the second answer.
    const qsizetype ticksBefore = ownTicks.size();
    m_projector->write("\x06");
    QTRY_COMPARE(m_panel->monitor().rxBuffer(), QByteArray("\x06"));
    // The reply-wait state is read before the release, so the test can show that the release does
    // not change it.
    const quint8 waiting = m_panel->monitor().waitReply();
    const bool ownTickBetween = ownTicks.size() != ticksBefore;
    QTest::mouseRelease(down, Qt::MiddleButton);
    // The release stops Timer1 and empties both the receive buffer and the RxD display.
    QVERIFY(!m_panel->monitor().timer1().isActive());
    QCOMPARE(m_panel->monitor().rxBuffer(), QByteArray());
    QCOMPARE(m_panel->monitor().rxd(), QString());
    // The ACK answered (unless a tick of its own sent a step after it); the release leaves it.
    QCOMPARE(m_panel->monitor().waitReply(), waiting);
    if (!ownTickBetween)
        QCOMPARE(waiting, quint8(0));
    // What the timer's own ticks sent before the release, and nothing after it.
    const qsizetype lateSteps = steps(sent());
    // Only the steps sent by the timer's own ticks after the second answer may arrive; -1 would
    // mean something other than steps was sent.
    QVERIFY2(lateSteps >= 0 && lateSteps <= ownTicks.size() - ticksBefore,
             qPrintable(QString::number(lateSteps)));
    // A tick after the release must send nothing.
    form().Timer1_Timer();
    QVERIFY(sent().isEmpty());

    // The release's intervals stay for later frames: no reply is marked after 500 ms.
    test::click(&form(), "Command44");
    // Timer2 keeps the 500 ms interval the release set, even for a frame from another button.
    QCOMPARE(m_panel->monitor().timer2().intervalAsDuration(), 500ms);
}

// While one volume button is held, pressing the other sends nothing and changes nothing; the hold
// and its repeats stay with the first button.
void MainWindowTest::secondVolumePressDuringAHoldDoesNothing()
{
    QWidget *up = control("Command48");
    QWidget *down = control("Command49");
    QTest::mousePress(up, Qt::LeftButton);
    // The first press sends at once.
    QCOMPARE(sent(), QByteArray("VOUD +10\r"));
    // The second press sends nothing and leaves the repeat mode at 9, as set by the first press.
    QTest::mousePress(down, Qt::RightButton);
    QVERIFY(sent().isEmpty());
    QCOMPARE(form().repeatMode(), quint8(9));
    // A tick still repeats the first button's small step.
    form().Timer1_Timer();
    QCOMPARE(sent(), QByteArray("VOUD +01\r"));

    // The second button's release ends the hold; the first one's runs the release again, harmlessly.
    QTest::mouseRelease(down, Qt::RightButton);
    // The second button's release ends the hold, so the next tick sends nothing.
    QCOMPARE(form().repeatMode(), quint8(0));
    form().Timer1_Timer();
    QVERIFY(sent().isEmpty());
    QTest::mouseRelease(up, Qt::LeftButton);
    // The first button's release leaves the held button at zero and sends nothing.
    QCOMPARE(form().volHeld(), qint16(0));
    QVERIFY(sent().isEmpty());
}

// The volume buttons ignore the keyboard: Space and Return on either of them send nothing and
// start no hold.
void MainWindowTest::volumeActsOnMouseOnly()
{
    for (const char *name : {"Command48", "Command49"}) {
        QWidget *button = control(name);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyClick(button, Qt::Key_Return);
    }
    QVERIFY(sent().isEmpty());
    QCOMPARE(form().volHeld(), qint16(0));
}

void MainWindowTest::keystoneSendsTheSelectedEntry_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QByteArray>("frame");
    // Entry i stands for 80 - i, written with a sign and two digits, and with a space for zero:
    // entry 75 gives +05, 80 gives  00, and 81 gives -01.
    QTest::newRow("0, beyond the SVGA range") << 0 << QByteArray("KEYS +80\r");
    QTest::newRow("75") << 75 << QByteArray("KEYS +05\r");
    QTest::newRow("80, the start") << 80 << QByteArray("KEYS  00\r");
    QTest::newRow("81") << 81 << QByteArray("KEYS -01\r");
    QTest::newRow("160") << 160 << QByteArray("KEYS -80\r");
}

void MainWindowTest::keystoneSendsTheSelectedEntry()
{
    QFETCH(int, entry);
    QFETCH(QByteArray, frame);
    auto *list = control<QComboBox>("Combo1");
    // 161 entries, indexes 0 to 160, that is one for each value from +80 down to -80.
    QCOMPARE(list->count(), 161);
    QCOMPARE(list->currentIndex(), 80); // start-up's choice
    // Choosing an entry from code, as a selection from the list would, must not write to the port.
    list->setCurrentIndex(entry);
    QVERIFY(sent().isEmpty()); // choosing sends nothing
    test::click(&form(), "Command4");
    QCOMPARE(sent(), frame);
    QCOMPARE(m_panel->monitor().lastCommand(), frame);
    // A second SEND sends the same frame again, because sent() has already returned the first one.
    test::click(&form(), "Command4");
    QCOMPARE(sent(), frame); // each SEND sends one frame
}

// SEND sends only when an entry is selected: either one picked from the list or text that reads
// exactly like an entry.
void MainWindowTest::keystoneSendsNothingWithoutAnEntry()
{
    auto *list = control<QComboBox>("Combo1");
    const QByteArray before = m_panel->monitor().lastCommand();

    // Typed into the field: no entry is selected, and SEND sends nothing.
    list->lineEdit()->selectAll();
    // The whole field is selected first, so the typed text replaces the shown entry instead of
    // being added to it.
    QTest::keyClicks(list->lineEdit(), QStringLiteral("+99x"));
    test::click(&form(), "Command4");
    QVERIFY(sent().isEmpty());
    // The last command is unchanged, so nothing counted as sent.
    QCOMPARE(m_panel->monitor().lastCommand(), before);

    // Typed exactly as an entry reads, it is that entry.
    list->lineEdit()->selectAll();
    // The leading space is part of the entry's text, and the text must match exactly.
    QTest::keyClicks(list->lineEdit(), QStringLiteral(" -05"));
    test::click(&form(), "Command4");
    QCOMPARE(sent(), QByteArray("KEYS -05\r"));

    // No entry at all, as after the start-up that went through the port dialog.
    list->setCurrentIndex(-1);
    // With no current entry, SEND sends nothing.
    test::click(&form(), "Command4");
    QVERIFY(sent().isEmpty());
    QCOMPARE(list->count(), 161); // nothing typed was added to the list
}

namespace {

// Counts the paint events of one widget.
class PaintCounter final : public QObject
{
public:
    int paints = 0;

protected:
    // Adds one for each Paint event and lets every event through, since the base filter returns
    // false.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Feeds the receive side a long unbroken stream in small pieces, then checks that once the display
// is full it is neither given new text nor painted again.
void MainWindowTest::rxdShowsALongReplyWithoutPaintingItAgain()
{
    // A line that talks without pause, one small piece per notification.
    auto *rxd = control<QLabel>("Label12");
    // Installed on the RxD label only, so paints of its parents are not counted.
    PaintCounter counter;
    rxd->installEventFilter(&counter);
    QByteArray stream;
    const auto feed = [&](int pieces) {
        for (int i = 0; i < pieces; ++i) {
            // Pieces of 1 to 4 letters taken from a 24-letter string: for i = 5 this is mid(5, 2),
            // which gives "FG".
            const QByteArray piece = QByteArray("ABCDEFGHJKLMNPQRSTUVWXYZ").mid(i % 20, 1 + i % 4);
            stream += piece;
            QVERIFY(m_projector->write(piece));
            // Waits until the buffer holds the whole stream so far, so each piece arrives as a
            // notification of its own.
            QTRY_COMPARE(m_panel->monitor().rxBuffer().size(), stream.size());
            // Lets any queued repaint run before the next piece, so a repaint caused by a piece
            // would be counted.
            QCoreApplication::processEvents();
        }
    };
    feed(200);
    // The monitor's RxD text must equal the rendered stream, so nothing is lost or doubled.
    QCOMPARE(m_panel->monitor().rxd(), monitor::renderTokens(stream).text);
    // The label holds the head of the text, longer than it can show.
    QVERIFY(m_panel->monitor().rxd().startsWith(rxd->text()));
    // More than twice the label's width, so later pieces fall well beyond what it shows.
    QVERIFY(rxd->fontMetrics().horizontalAdvance(rxd->text()) > 2 * rxd->contentsRect().width());

    // What it shows no longer changes: it is neither given a new text nor painted again.
    const QString shown = rxd->text();
    // Only paints caused by the second batch are counted.
    counter.paints = 0;
    feed(200);
    QCOMPARE(m_panel->monitor().rxd(), monitor::renderTokens(stream).text);
    QCOMPARE(rxd->text(), shown);
    // The second 200 pieces must cause no paint at all.
    QCOMPARE(counter.paints, 0);
}

// Ctrl+H switches between the compact view and the full view; Tab must reach only controls in
// view, and the focus must not stay on a control that the switch hides.
void MainWindowTest::compactViewKeepsTheFocusInView()
{
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    // A control counts as in view when its whole rectangle, mapped into the window, lies inside
    // the window's rect.
    const auto inView = [this](const QWidget *control) {
        return form().rect().contains(QRect(control->mapTo(&form(), QPoint(0, 0)), control->size()));
    };
    // Tab once round the whole window and back; every control it reaches, in order.
    const auto tabRound = [] {
        QList<QWidget *> reached;
        // 120 Tab presses, so a focus chain shorter than that is gone round at least once.
        for (int i = 0; i < 120; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached.append(QApplication::focusWidget());
        }
        return reached;
    };
    const auto ctrlH = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier); };

    // The compact view at start: Tab reaches only what is in view.
    control("Command17")->setFocus();
    for (const QWidget *reached : tabRound())
        QVERIFY2(inView(reached), qPrintable(reached->objectName()));

    // The full view: Tab reaches the query buttons, COM and Command Table as before.
    ctrlH();
    // The full view is 7515 twips tall, the compact one 5000.
    QCOMPARE(form().outerHeightTwips(), 7515);
    const QList<QWidget *> full = tabRound();
    for (const char *name : {"Command44", "Command35", "Command33", "Command74"})
        QVERIFY2(full.contains(control(name)), name);

    // Back to the compact view from an unseen "Power Status": the focus leaves it, and Space sends nothing.
    control("Command44")->setFocus();
    ctrlH();
    QCOMPARE(form().outerHeightTwips(), 5000);
    // A control in view must now hold the focus, and Space on it must not send the Power Status
    // query.
    QVERIFY(QApplication::focusWidget());
    QVERIFY2(inView(QApplication::focusWidget()), qPrintable(QApplication::focusWidget()->objectName()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // contains is used because Space on the newly focused control may send a frame of its own.
    QVERIFY(!sent().contains("POWR????"));

    // Ctrl+H still works from any control in view.
    control("Command16")->setFocus();
    ctrlH();
    QCOMPARE(form().outerHeightTwips(), 7515);
}

namespace {
// The same caption that matchesTheDefinition checks as the window title.
const QString kCaption = QStringLiteral("ORVEL  ORV-5600  Ver.2.0");
}

// With the port closed, the title says so and TxD shows the frame greyed, with a tool tip, but
// still readable; reopening the port restores both.
void MainWindowTest::titleAndTxdTellWhenNoPortIsOpen()
{
    auto *txd = control<QLabel>("Label11");
    // The TxD text colour while a port is open, kept for comparison with the greyed colour.
    const QColor written = txd->palette().color(QPalette::WindowText);
    QCOMPARE(form().windowTitle(), kCaption);

    test::click(&form(), "Command33"); // COM closes the port
    QCOMPARE(form().windowTitle(), kCaption + QStringLiteral(" - no port open"));
    test::click(&form(), "Command44");
    // With no port open, the query is not written.
    QVERIFY(sent().isEmpty());
    // TxD shows the frame as ever, greyed: it did not leave. Still readable on the white display.
    QCOMPARE(m_panel->monitor().txd(), QStringLiteral(" P O W R ? ? ? ?  [CR] "));
    const QColor notWritten = txd->palette().color(QPalette::WindowText);
    QVERIFY(notWritten != written);
    // The greyed colour must still meet the contrast threshold against the white display.
    QVERIFY(test::contrast(notWritten, txd->palette().color(QPalette::Window)) >= test::kReadableContrast);
    QVERIFY(!txd->toolTip().isEmpty());

    // Cancel opens port 1 again: the caption alone, TxD as it was.
    test::click(m_panel->comPortDialog(), "Command2");
    QVERIFY(m_panel->serialLink().isOpen());
    QCOMPARE(form().windowTitle(), kCaption);
    // The colour is restored as soon as the port opens again, before any new frame.
    QCOMPARE(txd->palette().color(QPalette::WindowText), written);
    test::click(&form(), "Command44");
    QCOMPARE(sent(), QByteArray("POWR????\r"));
    // A frame written to the port keeps the normal colour and clears the tool tip.
    QCOMPARE(txd->palette().color(QPalette::WindowText), written);
    QVERIFY(txd->toolTip().isEmpty());
}

// With port 1 set to an adapter's device path, removing the adapter adds a waiting note to the
// title; COM then ends the wait.
void MainWindowTest::titleTellsOfALostPort()
{
    // Port 1 named by a link, as an adapter is: pulled, it is waited for.
    m_rig.reset();
    // Settings for this panel come from a temporary store, not from the rig's.
    test::TempStore temp;
    test::ProjectorEnd adapter;
    // The adapter's end is reached through a link in the temporary folder, and its device path is
    // stored as port 1.
    QVERIFY(adapter.linkAs(temp.folder() + QStringLiteral("/adapter")));
    temp.set(QStringLiteral("Ports/COM1"), adapter.devicePath());
    temp.set(QStringLiteral("StartUP/ComPort"), QStringLiteral("1"));
    // A panel built and started here, outside the rig, reads the settings just stored.
    app::Panel panel;
    panel.start();
    QVERIFY(panel.serialLink().isOpen());
    QCOMPARE(panel.mainWindow().windowTitle(), kCaption);

    // Closing the adapter's end takes the port away while the panel holds it open.
    adapter.close();
    // The title changes only after the loss is noticed, so the comparison retries.
    QTRY_COMPARE(panel.mainWindow().windowTitle(), kCaption + QStringLiteral(" - COM1 lost, waiting for it"));
    test::click(&panel.mainWindow(), "Command44");
    // A query made during the wait is not written.
    QVERIFY(!panel.monitor().txdWritten());

    // COM ends the wait: the port is simply closed.
    test::click(&panel.mainWindow(), "Command33");
    QCOMPARE(panel.mainWindow().windowTitle(), kCaption + QStringLiteral(" - no port open"));
}

// Creates the application object, runs every private slot in declaration order, and takes Qt
// Test's usual command-line options.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
