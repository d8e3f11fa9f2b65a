#include "ui/main/form1.h"

#include "monitor/trafficmonitor.h"
#include "port/portchoice.h"
#include "port/seriallink.h"
#include "ui/common/access.h"
#include "ui/common/frameextents.h"
#include "ui/common/onscreen.h"
#include "ui/common/plaintext.h"
#include "ui/main/controls.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QTime>

namespace orvel::ui {

using namespace controls;

namespace {

constexpr auto kCaption = "ORVEL  ORV-5600  Ver.2.0";
// The client area as designed, and where it sits on the screen until start-up places the window.
constexpr TwipsRect kDesignClientArea = {2040, 630, 10725, 7485};

struct LegendLabel
{
    const char *name;
    const char *text;
    TwipsRect place;
};

// More characters than the RxD label can show at its width and font.
constexpr qsizetype kRxdShownLength = 256;

constexpr LegendLabel kLegendCr = {"Label28", "[CR] :Carriage Return Code (0x0D)", {120, 5705, 3495, 255}};
constexpr LegendLabel kLegendAck = {"Label19", "[ACK]:ACKnowledge Code (0x06)", {120, 5880, 3495, 255}};
constexpr LegendLabel kLegendSpace = {"Label27", "_ :Space Code (0x20)", {120, 6100, 2295, 255}};

// What the title adds to the caption while no port is open, one row for each state
// of the line: nothing else on screen says that a button's frame did not leave.
// "%1" stands for the port number.
struct PortStateSuffix
{
    port::PortState state;
    const char *suffix;
};

constexpr PortStateSuffix kPortStateSuffixes[] = {
    {port::PortState::Open, ""},
    {port::PortState::Closed, " - no port open"},
    {port::PortState::Lost, " - COM%1 lost, waiting for it"},
    {port::PortState::NotDraining, " - COM%1 is not taking bytes, frames wait"},
    {port::PortState::Opening, " - connecting COM%1"},
};

// TxD's text for a frame that was not written: greyed, still readable on the white display.
const QColor kNotWrittenGrey(0x6E, 0x6E, 0x6E);
constexpr auto kNotWrittenHint = "Not sent: no port is open";

} // namespace

Form1::Form1(port::PortChoice &portChoice, const settings::SettingsStore &store, port::SerialLink &link,
             monitor::TrafficMonitor &monitor, QWidget *parent)
    : QWidget(parent, Qt::Window), m_portChoice(portChoice), m_store(store), m_link(link), m_monitor(monitor)
{
    buildWindow();
    buildPanels();
    buildResizeFrame();
    buildVolumeButtons();
    buildKeystoneFrame();
    buildTraffic();
    buildDirectCommands();
    buildAccess();

    // Key preview: the window sees each key press ahead of its focused control.
    qApp->installEventFilter(this);

    // The receive notification of MSComm1 runs the receive path of the traffic monitor.
    connect(&m_link, &port::SerialLink::comm, &m_monitor, &monitor::TrafficMonitor::MSComm1_OnComm);
    connect(&m_monitor.timer1(), &QTimer::timeout, this, &Form1::deliverTimer1Tick);
}

Form1::~Form1() = default;

void Form1::buildWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setAccessibleName(windowTitle());
    // A fixed single border: minimise and close, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(panelIcon());
    setFont(gothic(FontSize::Pt7_5, false));
    setBackground(this, fromBgr(kSilver));
    setForeground(this, fromBgr(kBlack));
    const QRect client = toPixels(kDesignClientArea);
    setGeometry(client);
    setFixedSize(client.size());
    // The window manager works out the frame while the controls are built.
    askFrameMargins(this);
}

void Form1::buildTraffic()
{
    const QFont captionFont = gothic(FontSize::Pt9_75, true);
    const QFont trafficFont = gothic(FontSize::Pt12, true);

    QFrame *frame9 = makeFrame(this, "Frame9", {120, 4700, 3855, 948});
    makeLabel(frame9, "Label9", "TxD", {120, 240, 435, 255}, captionFont, Qt::AlignRight | Qt::AlignTop);
    makeLabel(frame9, "Label10", "RxD", {120, 612, 435, 255}, captionFont, Qt::AlignRight | Qt::AlignTop);
    m_txd = makeDisplay(frame9, "Label11", {600, 195, 3135, 300}, trafficFont);
    m_rxd = makeDisplay(frame9, "Label12", {585, 555, 3135, 300}, trafficFont);

    const auto makeLegend = [&](const LegendLabel &row) {
        QLabel *legend = makeLabel(this, row.name, row.text, row.place, captionFont);
        setBackground(legend, fromBgr(kSilver));
        setForeground(legend, fromBgr(kRed));
        legend->hide();
        return legend;
    };
    m_legendCr = makeLegend(kLegendCr);
    m_legendAck = makeLegend(kLegendAck);
    m_legendSpace = makeLegend(kLegendSpace);

    m_frame15 = makeFrame(this, "Frame15", {120, 6450, 5745, 560});
    makeLabel(m_frame15, "Label26", "STATUS", {120, 210, 855, 180}, captionFont);
    m_status = makeDisplay(m_frame15, "Label25", {1020, 135, 4590, 285}, gothic(FontSize::Pt10_5, true));
    setForeground(m_status, fromBgr(kRed));

    // A new status text and the no-reply marker are read out wherever the focus is.
    connect(&m_monitor, &monitor::TrafficMonitor::txdChanged, m_txd,
            [this](const QString &text) { access::showOnDisplay(m_txd, text); });
    connect(&m_monitor, &monitor::TrafficMonitor::txdWrittenChanged, this, &Form1::showTxdWritten);
    showTxdWritten(true);
    // RxD may hold the tokens of 32767 characters, of which the label shows the first few dozen.
    // It is given only a head longer than it can show: once that is full, a growing buffer
    // leaves the label's text as it is, and it is neither laid out nor painted again.
    connect(&m_monitor, &monitor::TrafficMonitor::rxdChanged, m_rxd, [this](const QString &text) {
        access::showOnDisplay(m_rxd, text.left(kRxdShownLength));
        if (text == QLatin1String(monitor::kNoReplyMarker))
            access::announce(this, QStringLiteral("No reply (%1)").arg(text.trimmed()));
    });
    connect(&m_monitor, &monitor::TrafficMonitor::statusChanged, m_status, [this](const QString &text) {
        access::showOnDisplay(m_status, text);
        access::announce(this, text);
    });
    connect(&m_monitor, &monitor::TrafficMonitor::legendsChanged, this, &Form1::showLegends);

    QPushButton *com = makeButton(this, "Command33", "COM", {6000, 6600, 1850, 375}, captionFont);
    connect(com, &QPushButton::clicked, this, &Form1::Command33_Click);
    // The window has no place of its own for the state of the line: COM, which
    // chooses the port, tells of a lost port and of its return.
    const auto tellOnCom = [com](const QString &text) {
        com->setToolTip(plainText(text));
        com->setAccessibleDescription(text);
    };
    connect(
        &m_link, &port::SerialLink::portLost, com, [tellOnCom](const QString &device, const QString &reason) {
            tellOnCom(
                QStringLiteral("Port lost: %1 (%2). Waiting for it to come back; COM chooses another port.")
                    .arg(device, reason));
        });
    connect(&m_link, &port::SerialLink::portReturned, com, [tellOnCom](const QString &device) {
        tellOnCom(QStringLiteral("%1 came back at %2 and was opened again.")
                      .arg(device, QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    });
    connect(&m_link, &port::SerialLink::watchStopped, com, [tellOnCom] { tellOnCom(QString()); });
    QPushButton *end =
        makeButton(this, "Command16", "END", {9000, 3840, 1500, 375}, gothic(FontSize::Pt12, true));
    connect(end, &QPushButton::clicked, this, &Form1::Command16_Click);
}

void Form1::showTxdWritten(bool written)
{
    setForeground(m_txd, written ? fromBgr(kBlack) : kNotWrittenGrey);
    const QString hint = written ? QString() : QString::fromLatin1(kNotWrittenHint);
    m_txd->setToolTip(hint);
    // The display's description says what it is; while its frame did not leave, it says that too.
    QString description = m_txd->accessibleDescription().section(QStringLiteral(". "), 0, 0);
    if (!written)
        description += QStringLiteral(". ") + hint;
    m_txd->setAccessibleDescription(description);
}

void Form1::showPortState(port::PortState state)
{
    QString suffix;
    for (const PortStateSuffix &row : kPortStateSuffixes) {
        if (row.state == state)
            suffix = QString::fromLatin1(row.suffix);
    }
    if (suffix.contains(QLatin1String("%1")))
        suffix = suffix.arg(m_link.portNumber());
    setWindowTitle(QString::fromLatin1(kCaption) + suffix);
    // A port open again: what TxD shows no longer warns.
    if (state == port::PortState::Open)
        showTxdWritten(true);
}

void Form1::showLegends(const monitor::Legends &legends)
{
    m_legendAck->setVisible(legends.ack);
    m_legendCr->setVisible(legends.cr);
    m_legendSpace->setVisible(legends.space);
}

void Form1::load()
{
    // The window exists before its load step runs; its frame, asked for when the window
    // was built, is collected now, so that start-up sizes and places it as the window
    // manager will frame it.
    winId();
    m_frameMargins = frameMargins(this);
    if (m_frameMargins.isNull())
        keepOnScreenOnceFramed(this);
    // From now on the title tells while no port is open; the caption alone means one is.
    connect(&m_link, &port::SerialLink::stateChanged, this, &Form1::showPortState, Qt::UniqueConnection);
    showPortState(m_link.state());
}

void Form1::applyStartUpTimerIntervals()
{
    m_monitor.applyTimerRegime(monitor::TimerMoment::StartUp);
}

void Form1::selectKeystoneEntry(int index)
{
    m_keystone->setCurrentIndex(index);
}

void Form1::enableResizeButtons()
{
    for (QPushButton *button : m_resizeButtons)
        button->setEnabled(true);
}

void Form1::resetReplyAndRepeatState()
{
    RepeatMode = 0;
    m_monitor.resetReplyState();
}

void Form1::showComPortDialogModal()
{
    Q_EMIT comPortDialogRequested(true);
}

void Form1::setStatusFrameVisible(bool visible)
{
    m_frame15->setVisible(visible);
}

void Form1::bringToFront()
{
    showNormal();
    raise();
    activateWindow();
}

void Form1::closeEvent(QCloseEvent *event)
{
    // Never refused, nothing asked, nothing stored.
    m_link.stopWatching();
    if (m_link.isOpen())
        m_link.close();
    event->accept();
    Q_EMIT closed();
}

void Form1::Command16_Click()
{
    close();
}

void Form1::Command33_Click()
{
    // The operator takes over: a lost port is no longer waited for.
    m_link.stopWatching();
    if (m_link.isOpen())
        m_link.close();
    m_portChoice.ComPortBackup = m_portChoice.ComPortNo;
    Q_EMIT comPortDialogRequested(false);
}

} // namespace orvel::ui
