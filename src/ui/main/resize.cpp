#include "ui/main/form1.h"

#include "ui/main/controls.h"
#include "ui/main/pressbutton.h"

#include <QButtonGroup>
#include <QPainter>
#include <QRadioButton>

namespace orvel::ui {

using namespace controls;
using protocol::InputFamily;
using protocol::ResizeMode;

namespace {

// Frame6 at 1440,1680 in the window; everything below lies within it.
constexpr TwipsRect kFrame6 = {1440, 1680, 3520, 2655};

struct InputOption
{
    const char *name;
    const char *caption;
    TwipsRect place;
};

// In the order Option1 to Option4, which is the order of protocol::InputFamily.
constexpr InputOption kInputOptions[] = {
    {"Option1", "Computer", {120, 360, 1335, 255}},
    {"Option2", "S-Video", {120, 720, 1215, 255}},
    {"Option3", "Video", {1800, 720, 855, 255}},
    {"Option4", "DVI", {1800, 360, 855, 255}},
};

struct ResizeButton
{
    const char *name;
    const char *caption;
    TwipsRect place;
};

// In the order of protocol::ResizeMode, which is also the order in which start-up enables them.
constexpr ResizeButton kResizeButtons[] = {
    {"Command23", "Normal", {60, 1340, 1000, 300}},      {"Command5", "Stretch", {1140, 1340, 1000, 300}},
    {"Command7", "Dot By Dot", {2220, 1340, 1200, 300}}, {"Command8", "Full", {60, 1750, 1000, 300}},
    {"Command14", "Border", {1140, 1750, 1000, 300}},    {"Command15", "Area Zoom", {2220, 1750, 1200, 300}},
    {"Command19", "V-Stretch", {60, 2160, 1000, 300}},
};

// The enabled state each option gives the seven resize buttons, in the order above:
// the video families offer neither "Dot By Dot" nor "Full".
constexpr bool kEnablingRows[protocol::kInputFamilyCount][protocol::kResizeModeCount] = {
    {true, true, true, true, true, true, true},   // Option1 "Computer"
    {true, true, false, false, true, true, true}, // Option2 "S-Video"
    {true, true, false, false, true, true, true}, // Option3 "Video"
    {true, true, true, true, true, true, true},   // Option4 "DVI"
};

// Line1: from 120,1150 to 3360,1150, light orange, dotted, 2 pixels wide.
constexpr int kLine1Left = 120;
constexpr int kLine1Right = 3360;
constexpr int kLine1Y = 1150;
constexpr int kLine1Width = 2;

class Line final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QPen pen(fromBgr(kLightOrange), kLine1Width, Qt::DotLine);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, height() / 2.0), QPointF(width(), height() / 2.0));
    }
};

} // namespace

void Form1::buildResizeFrame()
{
    QFrame *frame = makeFrame(this, "Frame6", kFrame6, "Resize");
    const QFont font = gothic(FontSize::Pt9, true);
    makeLabel(frame, "Label7", "Resize", {1320, 120, 975, 255}, font, Qt::AlignHCenter | Qt::AlignTop);

    auto *group = new QButtonGroup(this);
    for (int i = 0; i < protocol::kInputFamilyCount; ++i) {
        const InputOption &row = kInputOptions[i];
        QRadioButton *option = place(new QRadioButton(frame), row.name, row.caption, row.place, font);
        group->addButton(option, i);
        m_options[i] = option;
        // A selection, by a click or from code, applies the option's enabling row at once.
        connect(option, &QRadioButton::toggled, this, [this, i](bool selected) {
            if (selected)
                Option_Click(InputFamily(i));
        });
    }
    auto *line = new Line(frame);
    line->setObjectName(QStringLiteral("Line1"));
    line->setAccessibleName(QStringLiteral("Divider"));
    line->setGeometry(px(kLine1Left), px(kLine1Y) - kLine1Width / 2, px(kLine1Right) - px(kLine1Left),
                      kLine1Width);

    for (int i = 0; i < protocol::kResizeModeCount; ++i) {
        const ResizeButton &row = kResizeButtons[i];
        const auto mode = ResizeMode(i);
        QPushButton *button = nullptr;
        if (mode == ResizeMode::DotByDot) {
            // Sends the moment any mouse button goes down on it; no click, no keyboard.
            auto *pressButton = place(new PressButton(frame), row.name, row.caption, row.place, font);
            connect(pressButton, &PressButton::mouseDown, this, [this] { sendResize(ResizeMode::DotByDot); });
            button = pressButton;
        } else {
            button = makeButton(frame, row.name, row.caption, row.place, font);
            connect(button, &QPushButton::clicked, this, [this, mode] { sendResize(mode); });
        }
        button->setAutoDefault(false);
        setButtonColour(button, fromBgr(kTeal));
        m_resizeButtons[i] = button;
    }
    m_options[0]->setChecked(true); // Option1 "Computer" as designed: all seven enabled
}

void Form1::Option_Click(InputFamily family)
{
    const bool *row = kEnablingRows[static_cast<int>(family)];
    for (int i = 0; i < protocol::kResizeModeCount; ++i)
        m_resizeButtons[i]->setEnabled(row[i]);
}

void Form1::selectOption(InputFamily family)
{
    // Selecting the option already selected changes nothing.
    m_options[static_cast<int>(family)]->setChecked(true);
}

void Form1::sendResize(ResizeMode mode)
{
    // The options are tested in the order Option1 to Option4; a family that does not
    // offer the mode ("Dot By Dot" and "Full" with the video families) sends nothing.
    for (int i = 0; i < protocol::kInputFamilyCount; ++i) {
        if (!m_options[i]->isChecked())
            continue;
        const std::string_view command = protocol::resizeCommand(mode, InputFamily(i));
        const ResizeButton &row = kResizeButtons[int(mode)];
        if (!command.empty())
            sendCommand(command,
                        QStringLiteral("%1 %2").arg(QLatin1String(row.name), QLatin1String(row.caption)));
        return;
    }
}

} // namespace orvel::ui
