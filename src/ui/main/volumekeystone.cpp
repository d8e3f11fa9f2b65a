#include "ui/main/form1.h"

#include "monitor/trafficmonitor.h"
#include "protocol/frame.h"
#include "protocol/fullwidth.h"
#include "protocol/keystone.h"
#include "ui/main/controls.h"
#include "ui/main/pressbutton.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QStringListModel>

namespace orvel::ui {

using namespace controls;

namespace {

// RepeatMode: 0 no repetition, 9 volume up repeating, 10 volume down repeating.
constexpr quint8 kNoRepeat = 0;
constexpr quint8 kRepeatUp = 9;
constexpr quint8 kRepeatDown = 10;

// The two caption-less buttons of Frame16, each showing a 17 x 9 pixel black triangle on yellow.
struct VolumeButton
{
    const char *name;
    const char *toolTip; // the button has no caption
    TwipsRect place;     // within Frame16
    quint8 repeatMode;
    const char *pressCommand; // a step of ten, sent on the press
    const char *tickCommand;  // a step of one, sent on each tick of Timer1
};

constexpr VolumeButton kVolumeButtons[] = {
    {"Command48", "Volume up", {120, 600, 1000, 300}, kRepeatUp, "VOUD +10", "VOUD +01"},
    {"Command49", "Volume down", {120, 1080, 1000, 300}, kRepeatDown, "VOUD -10", "VOUD -01"},
};

constexpr QSize kTriangleSize(17, 9);

QIcon triangle(bool pointingUp)
{
    QPixmap picture(kTriangleSize);
    picture.fill(fromBgr(kLightYellow));
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const qreal w = kTriangleSize.width();
    const qreal h = kTriangleSize.height();
    if (pointingUp)
        painter.drawPolygon(QPolygonF({QPointF(w / 2, 0), QPointF(w, h), QPointF(0, h)}));
    else
        painter.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(w, 0), QPointF(w / 2, h)}));
    painter.end();
    return QIcon(picture);
}

// Frame10, KEYSTONE, at 5040,3350; its contents lie within it.
constexpr TwipsRect kFrame10 = {5040, 3350, 3705, 960};
constexpr TwipsRect kCombo1 = {120, 450, 1215, 330};
constexpr TwipsRect kCommand4 = {1440, 450, 855, 330};
constexpr TwipsRect kLabel14 = {2400, 420, 1200, 195};
constexpr TwipsRect kLabel15 = {2400, 660, 1200, 195};

} // namespace

void Form1::buildVolumeButtons()
{
    auto *frame16 = findChild<QFrame *>(QStringLiteral("Frame16"));
    for (const VolumeButton &row : kVolumeButtons) {
        auto *button = place(new PressButton(frame16), row.name, "", row.place, gothic(FontSize::Pt12, true));
        button->setToolTip(QString::fromLatin1(row.toolTip));
        button->setAutoDefault(false);
        button->setIcon(triangle(row.repeatMode == kRepeatUp));
        button->setIconSize(kTriangleSize);
        setButtonColour(button, fromBgr(kLightYellow));
        // Any mouse button, with any modifier, starts and ends the repetition.
        const quint8 mode = row.repeatMode;
        const std::string_view command = row.pressCommand;
        connect(button, &PressButton::mouseDown, this,
                [this, mode, command] { volumeMouseDown(mode, command); });
        connect(button, &PressButton::mouseUp, this, &Form1::Cont_M_up);
    }
}

void Form1::volumeMouseDown(quint8 repeatMode, std::string_view command)
{
    // A second press during a hold does nothing; its release ends the hold all the same.
    if (VolHeld == 1)
        return;
    VolHeld = 1;
    RepeatMode = repeatMode;
    const std::string frame = protocol::makeFrame(command);
    m_monitor.setLastCommand(QByteArray(frame.data(), qsizetype(frame.size())));
    Cont_M_down();
}

void Form1::Cont_M_down()
{
    m_monitor.applyTimerRegime(monitor::TimerMoment::VolumePressed);
    QString source;
    for (const VolumeButton &row : kVolumeButtons) {
        if (row.repeatMode == RepeatMode)
            source = QStringLiteral("%1 %2").arg(QLatin1String(row.name), QLatin1String(row.toolTip));
    }
    m_monitor.Hyouji(m_monitor.lastCommand(), monitor::TrafficMonitor::Mode::Send, source);
    m_monitor.timer1().start();
}

void Form1::Timer1_Timer()
{
    // A tick that comes after the release sends nothing.
    if (RepeatMode == kNoRepeat)
        return;
    for (const VolumeButton &row : kVolumeButtons) {
        if (row.repeatMode == RepeatMode)
            sendCommand(row.tickCommand, QStringLiteral("Timer1 volume repeat"));
    }
    // Timer1 repeats on its own, each period counted from the last due time rather
    // than from the end of this handler, so a long hold does not drift.
    if (!m_monitor.timer1().isActive())
        m_monitor.timer1().start();
}

void Form1::deliverTimer1Tick()
{
    // After the program was busy past a due time, the toolkit may deliver a late tick
    // and re-arm the timer from a moment already past, so that a second tick follows
    // at once. A tick within a quarter period of the last is no period of the repetition:
    // it is dropped, so a busy spell costs ticks but never causes a burst of catch-up frames.
    const bool first = !m_timer1Clock.isValid();
    if (first)
        m_timer1Clock.start();
    const qint64 now = m_timer1Clock.nsecsElapsed();
    const qint64 quarterPeriod =
        std::chrono::nanoseconds(m_monitor.timer1().intervalAsDuration()).count() / 4;
    if (!first && now - m_lastTimer1TickNs < quarterPeriod)
        return;
    m_lastTimer1TickNs = now;
    Timer1_Timer();
}

void Form1::Cont_M_up()
{
    RepeatMode = kNoRepeat;
    m_monitor.timer1().stop();
    m_monitor.timer2().stop();
    m_monitor.timer4().start();
    m_monitor.clearTrafficDisplays();
    m_monitor.applyTimerRegime(monitor::TimerMoment::VolumeReleased);
    m_monitor.clearRxBuffer();
    VolHeld = 0;
}

void Form1::buildKeystoneFrame()
{
    QFrame *frame = makeFrame(this, "Frame10", kFrame10);
    makeLabel(frame, "Label13", "KEYSTONE", {120, 120, 3465, 255}, gothic(FontSize::Pt9, true));

    m_keystone = new QComboBox(frame);
    m_keystone->setObjectName(QStringLiteral("Combo1"));
    m_keystone->setEditable(true);
    // The field inside the list, where a value is typed: named in the access table as the list is.
    m_keystone->lineEdit()->setObjectName(QStringLiteral("Combo1Text"));
    m_keystone->setInsertPolicy(QComboBox::NoInsert);
    m_keystone->setCompleter(nullptr);
    m_keystone->setFont(gothic(FontSize::Pt9_75, true));
    m_keystone->setGeometry(toPixels(kCombo1));
    // The 161 entries go into the list at once rather than one insertion each.
    QStringList entries;
    entries.reserve(protocol::kKeystoneEntryCount);
    for (int i = 0; i < protocol::kKeystoneEntryCount; ++i)
        entries.append(QString::fromStdString(protocol::keystoneEntry(i)));
    m_keystone->setModel(new QStringListModel(entries, m_keystone));
    m_keystone->setCurrentIndex(-1);
    // SEND reads the selected entry, never the field: text typed into the field selects
    // the entry it spells exactly, and otherwise none.
    connect(m_keystone, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_keystoneSelected = index; });
    connect(m_keystone->lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) {
        const QString folded = QString::fromStdU16String(protocol::foldFullWidth(text.toStdU16String()));
        m_keystoneSelected = m_keystone->findText(folded, Qt::MatchExactly | Qt::MatchCaseSensitive);
    });

    QPushButton *send =
        makeColouredButton(frame, "Command4", "SEND", kCommand4, gothic(FontSize::Pt9, true), kTeal);
    connect(send, &QPushButton::clicked, this, &Form1::Command4_Click);

    const QFont rangeFont = gothic(FontSize::Pt7_5, false);
    makeLabel(frame, "Label14", "-80 - +80 (XGA)", kLabel14, rangeFont);
    makeLabel(frame, "Label15", "-40 - +40 (SVGA)", kLabel15, rangeFont);
}

void Form1::Command4_Click()
{
    // With no entry selected there is no keystone value to send: a frame that is not
    // eight characters would only confuse the projector, so nothing is sent.
    if (m_keystoneSelected < 0 || m_keystoneSelected >= m_keystone->count())
        return;
    const std::string command = "KEYS" + m_keystone->itemText(m_keystoneSelected).toStdString();
    sendCommand(command, QStringLiteral("Command4 keystone SEND"));
}

} // namespace orvel::ui
