#include "ui/main/form1.h"

#include "monitor/trafficmonitor.h"
#include "ui/main/controls.h"

#include <optional>

namespace orvel::ui {

using namespace controls;
using protocol::InputFamily;

namespace {

// The frames of the main window and the labels that head them (frames have no caption of their own).
struct Panel
{
    const char *name;
    TwipsRect place;
    const char *heading;
    const char *headingText;
    TwipsRect headingPlace; // within the frame
    bool centred;
};

// A heading spans its frame but for 120 twips on each side, 255 high.
constexpr TwipsRect headingIn(int frameWidth, int top = 120)
{
    return {120, top, frameWidth - 240, 255};
}

constexpr Panel kPanels[] = {
    // Top row, at top 0, 1575 high.
    {"Frame1", {120, 0, 1210, 1575}, "Label1", "POWER", headingIn(1210, 240), true},
    {"Frame2", {1440, 0, 4870, 1575}, "Label2", "Input Change", {1440, 120, 1815, 255}, true},
    {"Frame16", {6405, 0, 1305, 1575}, "Label17", "VOLUME", headingIn(1305), false},
    {"Frame5", {7800, 0, 1305, 1575}, "Label6", "AV Mute", headingIn(1305), false},
    {"Frame19", {9240, 0, 1305, 1575}, "Label3", "Inside SP", headingIn(1305), true},
    // Second row, at top 1680. Frame6 (Resize) is built with its options and buttons.
    {"Frame17", {5020, 1680, 1305, 1575}, "Label16", "Fan Mode", headingIn(1305), false},
    {"Frame3", {6405, 1680, 1305, 1575}, "Label4", "Eco+Quiet", headingIn(1305), false},
    {"Frame7", {7800, 1680, 1305, 1575}, "Label8", "FREEZE", headingIn(1305), true},
    {"Frame4", {9240, 1680, 1305, 1575}, "Label5", "OSD Display", headingIn(1305), false},
};

// In each two-button frame the upper button lies at 120,600 and the lower at 120,1080, 1000 x 300.
constexpr TwipsRect kUpper = {120, 600, 1000, 300};
constexpr TwipsRect kLower = {120, 1080, 1000, 300};

// The query button grid: columns at left 4200, 6200, 8200, rows from top 4680, 1980 x 346 each.
constexpr TwipsRect query(int left, int top)
{
    return {left, top, 1980, 346};
}

// Buttons that send one fixed frame each; the input buttons select their input option first.
struct DirectCommand
{
    const char *name;
    const char *frame; // the enclosing frame, or null for the window itself
    const char *caption;
    TwipsRect place;
    unsigned int colour;
    FontSize font;
    const char *command; // the eight characters; the frame adds the CR
    std::optional<InputFamily> selectsFirst;
};

constexpr auto Bold9 = FontSize::Pt9;
constexpr auto Bold9_75 = FontSize::Pt9_75;

constexpr DirectCommand kDirectCommands[] = {
    {"Command17", "Frame1", "On", {180, 600, 870, 300}, kLightGreen, Bold9, "POWR   1", {}},
    {"Command18", "Frame1", "Off", {180, 1080, 870, 300}, kLightRed, Bold9, "POWR   0", {}},
    {"Command27",
     "Frame2",
     "COMPUTER",
     {120, 360, 1350, 300},
     kTeal,
     Bold9_75,
     "IRGB   1",
     InputFamily::Computer},
    {"Command3", "Frame2", "VIDEO", {1590, 360, 900, 300}, kTeal, Bold9_75, "IVED   2", InputFamily::Video},
    {"Command9",
     "Frame2",
     "S-VIDEO",
     {2640, 360, 1035, 300},
     kTeal,
     Bold9_75,
     "IVED   1",
     InputFamily::SVideo},
    {"Command36", "Frame2", "DVI", {3840, 360, 900, 300}, kTeal, Bold9_75, "IRGB   2", InputFamily::Dvi},
    {"Command37",
     "Frame2",
     "DVI-D-COMPUTER",
     {120, 780, 2350, 300},
     kTeal,
     Bold9_75,
     "IBDS   1",
     InputFamily::Dvi},
    {"Command39",
     "Frame2",
     "DVI-ANALOG",
     {2640, 780, 2100, 300},
     kTeal,
     Bold9_75,
     "IBDS   2",
     InputFamily::Dvi},
    {"Command38",
     "Frame2",
     "DVI- D-VIDEO",
     {120, 1180, 2350, 300},
     kTeal,
     Bold9_75,
     "IBDS   3",
     InputFamily::Dvi},
    {"Command24", "Frame5", "ON", kUpper, kLightGreen, Bold9, "IMBK   1", {}},
    {"Command32", "Frame5", "OFF", kLower, kLightRed, Bold9_75, "IMBK   0", {}},
    {"Command1", "Frame19", "ON", kUpper, kLightGreen, Bold9, "ASPK   1", {}},
    {"Command2", "Frame19", "OFF", kLower, kLightRed, Bold9, "ASPK   0", {}},
    {"Command13", nullptr, "Auto Sync", {120, 1920, 1100, 300}, kTeal, Bold9, "ADJS   1", {}},
    {"Command11", "Frame17", "Normal", kUpper, kTeal, Bold9, "HLMD   0", {}},
    {"Command12", "Frame17", "High", {129, 1080, 1000, 300}, kTeal, Bold9, "HLMD   1", {}},
    {"Command6", "Frame3", "ON", kUpper, kLightGreen, Bold9, "THMD   1", {}},
    {"Command10", "Frame3", "OFF", kLower, kLightRed, Bold9, "THMD   0", {}},
    {"Command25", "Frame7", "ON", kUpper, kLightGreen, Bold9, "FREZ   1", {}},
    {"Command26", "Frame7", "OFF", kLower, kLightRed, Bold9, "FREZ   0", {}},
    {"Command21", "Frame4", "On", kUpper, kLightGreen, Bold9, "IMDI   1", {}},
    {"Command22", "Frame4", "Off", kLower, kLightRed, Bold9, "IMDI   0", {}},
    {"Command44", nullptr, "Power Status", query(4200, 4680), kLightCyan, Bold9_75, "POWR????", {}},
    {"Command46", nullptr, "PJ Condition", query(6200, 4680), kLightCyan, Bold9_75, "TABN   1", {}},
    {"Command30", nullptr, "Lamp Status", query(8200, 4680), kLightCyan, Bold9_75, "TLPS   1", {}},
    {"Command45", nullptr, "Lamp Power", query(4200, 5035), kLightCyan, Bold9_75, "TPOW   1", {}},
    {"Command20", nullptr, "Lamp Quantity", query(6200, 5035), kLightCyan, Bold9_75, "TLPN   1", {}},
    {"Command31", nullptr, "LampUsageTime H", query(8200, 5035), kLightCyan, Bold9_75, "TLTT   1", {}},
    {"Command54", nullptr, "LampUsageTime M", query(4200, 5390), kLightCyan, Bold9_75, "TLTM   1", {}},
    {"Command28", nullptr, "Lamp Life  (%)", query(6200, 5390), kLightCyan, Bold9_75, "TLTL   1", {}},
    {"Command34", nullptr, "Input RGB Check", query(8200, 5400), kLightCyan, Bold9_75, "IRGB????", {}},
    {"Command47", nullptr, "Input Video Check", query(4200, 5745), kLightCyan, Bold9_75, "IVED????", {}},
    {"Command29", nullptr, "Input Mode Check", query(6200, 5745), kLightCyan, Bold9_75, "IMOD????", {}},
    {"Command35", nullptr, "Input Check", query(8200, 5745), kLightCyan, Bold9_75, "ICHK????", {}},
};

} // namespace

void Form1::buildPanels()
{
    const QFont headingFont = gothic(FontSize::Pt9, true);
    for (const Panel &row : kPanels) {
        QFrame *frame = makeFrame(this, row.name, row.place, row.headingText);
        const Qt::Alignment alignment = (row.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop;
        makeLabel(frame, row.heading, row.headingText, row.headingPlace, headingFont, alignment);
    }

    // POWER stands apart: its frame and heading in the inactive title-bar text colour,
    // the frame's foreground grey and the heading's text dark red.
    auto *frame1 = findChild<QFrame *>(QStringLiteral("Frame1"));
    setBackground(frame1, fromBgr(kInactiveTitleText));
    setForeground(frame1, fromBgr(kGrey));
    auto *label1 = frame1->findChild<QLabel *>(QStringLiteral("Label1"));
    setBackground(label1, fromBgr(kInactiveTitleText));
    setForeground(label1, fromBgr(kDarkRed));
}

void Form1::buildDirectCommands()
{
    for (const DirectCommand &row : kDirectCommands) {
        QWidget *parent = row.frame ? findChild<QWidget *>(QString::fromLatin1(row.frame)) : this;
        Q_ASSERT(parent);
        QPushButton *button =
            makeColouredButton(parent, row.name, row.caption, row.place, gothic(row.font, true), row.colour);
        const std::string_view command = row.command;
        const std::optional<InputFamily> option = row.selectsFirst;
        const QString source =
            QStringLiteral("%1 %2").arg(QLatin1String(row.name), QLatin1String(row.caption));
        connect(button, &QPushButton::clicked, this, [this, command, option, source] {
            // The option's enabling row is in force before the input change goes out.
            if (option)
                selectOption(*option);
            sendCommand(command, source);
        });
    }

    QPushButton *commandTable = makeButton(this, "Command74", "Command Table", {7920, 6600, 1850, 375},
                                           gothic(FontSize::Pt9_75, true));
    connect(commandTable, &QPushButton::clicked, this, &Form1::Command74_Click);
}

void Form1::sendCommand(std::string_view command, const QString &source)
{
    m_monitor.sendCommand(QByteArray(command.data(), qsizetype(command.size())), source);
}

void Form1::Command74_Click()
{
    m_frame15->hide();
    m_monitor.applyTimerRegime(monitor::TimerMoment::CommandListOpened);
    Q_EMIT commandListRequested();
}

} // namespace orvel::ui
