#include "ui/cmdlist/form3.h"

#include "monitor/trafficmonitor.h"
#include "protocol/catalog.h"
#include "protocol/frame.h"
#include "protocol/fullwidth.h"
#include "ui/common/access.h"
#include "ui/common/look.h"
#include "ui/common/onscreen.h"
#include "ui/common/twips.h"
#include "ui/main/commandlisthost.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace orvel::ui {

namespace {

constexpr auto kCaption = "Command List";
// The client area, and where it opens on the screen.
constexpr TwipsRect kClientArea = {1980, 1890, 10005, 1980};

constexpr TwipsRect kText1 = {120, 360, 8655, 300};
constexpr TwipsRect kCommand1 = {9000, 360, 855, 375};  // SEND
constexpr TwipsRect kCommand2 = {9000, 1080, 855, 375}; // CLOSE
constexpr TwipsRect kCombo1 = {120, 1440, 6615, 300};

struct Legend
{
    const char *name;
    const char *text;
    TwipsRect place;
};

// Two rows between the box and the list: CR and "%", then "*" and "#".
constexpr Legend kLabel2 = {"Label2", "[CR] :Carriage Return Code (0x0D)", {240, 750, 3975, 200}};
constexpr Legend kLabel1 = {"Label1", "% :Parameter (0-9).", {4560, 750, 2895, 200}};
constexpr Legend kLabel3 = {"Label3", "* :character(A B C....)", {240, 1080, 3495, 200}};
constexpr Legend kLabel4 = {"Label4", "# :'+', '-', ' '(space)", {4560, 1080, 2415, 195}};

// What a screen reader says of the window's controls; buttons and legends are named by their captions.
constexpr access::Row kAccess[] = {
    {"Form3", nullptr, "Any command of the projector's catalog, to edit and send. Escape closes the window."},
    {"Text1", "Command text", "SEND sends the text before the first \"[\", followed by CR"},
    {"Command1", nullptr, "Sends the command text"},
    {"Command2", nullptr, "Closes the Command List"},
    {"Combo1", "Command catalog",
     "Command catalog: choosing a command puts its template in the command text"},
};

// Left to right, top to bottom. The window opens on the catalog (Combo1), where
// every use of it starts: choose a command, then Tab on to the text and SEND.
constexpr const char *kTabOrder[] = {"Text1", "Command1", "Command2", "Combo1"};

QByteArray toBytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// What the box shows for a template: its eight characters, then the CR marker.
QString boxText(std::string_view command)
{
    return QString::fromLatin1(toBytes(command)) + QLatin1String(protocol::kCRMarker.data());
}

} // namespace

Form3::Form3(monitor::TrafficMonitor &monitor, CommandListHost &host, QWidget *parent)
    : QWidget(parent, Qt::Tool), m_monitor(monitor), m_host(host)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setAccessibleName(windowTitle());
    // A fixed dialog border with the close box only; as a tool window it has no taskbar button.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowIcon(panelIcon());
    const QRect client = toPixels(kClientArea);
    setGeometry(client);
    setFixedSize(client.size());

    // The templates line up in a fixed-pitch face, so the spaces of a parameter field can be counted.
    QFont boxFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    boxFont.setPointSizeF(10.5);
    const QFont buttonFont = gothic(FontSize::Pt9_75, true);

    m_text1 = new QLineEdit(this);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setGeometry(toPixels(kText1));
    m_text1->setFont(boxFont);

    const auto makeButton = [&](const char *name, const char *caption, const TwipsRect &place) {
        auto *button = new QPushButton(QString::fromLatin1(caption), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(toPixels(place));
        button->setFont(buttonFont);
        button->setAutoDefault(false);
        return button;
    };
    QPushButton *send = makeButton("Command1", "SEND", kCommand1);
    QPushButton *close = makeButton("Command2", "CLOSE", kCommand2);

    const auto makeLegend = [&](const Legend &row) {
        auto *label = new QLabel(QString::fromLatin1(row.text), this);
        label->setObjectName(QString::fromLatin1(row.name));
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(toPixels(row.place));
        label->setFont(buttonFont);
        // Red, in the shade that reads on the desktop's window colour, light or dark.
        setForeground(label, readableOn(fromBgr(kRed), palette().color(QPalette::Window)));
        return label;
    };
    m_legendCr = makeLegend(kLabel2);
    m_legendDigit = makeLegend(kLabel1);
    m_legendCharacter = makeLegend(kLabel3);
    m_legendSign = makeLegend(kLabel4);

    m_combo1 = new QComboBox(this);
    m_combo1->setObjectName(QStringLiteral("Combo1"));
    m_combo1->setEditable(false);
    m_combo1->setGeometry(toPixels(kCombo1));
    m_combo1->setFont(boxFont);
    m_combo1->setMaxVisibleItems(20);
    for (const std::string_view entry : protocol::CommandCatalog)
        m_combo1->addItem(QString::fromLatin1(entry.data(), qsizetype(entry.size())));

    // Each runs nested, at once, when the program sets the selection or the text too.
    connect(m_combo1, &QComboBox::currentIndexChanged, this, &Form3::Combo1_Click);
    // Picking the entry already selected puts its template back in the box.
    connect(m_combo1, &QComboBox::activated, this, &Form3::Combo1_Click);
    connect(m_text1, &QLineEdit::textChanged, this, &Form3::Text1_Change);
    connect(send, &QPushButton::clicked, this, &Form3::Command1_Click);
    connect(close, &QPushButton::clicked, this, &Form3::Command2_Click);

    // Its design place, unless a scale factor or a small screen would put part of it off screen.
    keepOnScreen(this);
    load();

    access::describe(this, kAccess);
    access::orderTabs(this, kTabOrder);
    access::activateButtonsOnReturn(this);
    showFocusRing(this);
    m_combo1->setFocus();
}

Form3::~Form3() = default;

void Form3::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Command2_Click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Form3::load()
{
    m_legendDigit->hide();
    m_legendCr->show();
    m_legendCharacter->hide();
    m_legendSign->hide();

    // Entry 0 is selected already (the list selects its first entry as it fills);
    // selecting it runs the selection handling, as any selection does.
    m_combo1->setCurrentIndex(0);
    Combo1_Click();

    const std::string_view command = protocol::commandBeforeMarker(protocol::CommandCatalog[0]);
    ListCommand = toBytes(protocol::makeFrame(command));
    m_text1->setText(boxText(command));
}

void Form3::hideLegends()
{
    m_legendDigit->hide();
    m_legendCr->hide();
    m_legendCharacter->hide();
    m_legendSign->hide();
}

void Form3::Combo1_Click()
{
    hideLegends();
    const int index = m_combo1->currentIndex();
    if (index < 0)
        return;
    const std::string_view command =
        protocol::commandBeforeMarker(protocol::CommandCatalog[std::size_t(index)]);
    ListCommand = toBytes(protocol::makeFrame(command));
    const QString box = boxText(command);
    // The edit handling shows the legends; it runs even when the box already reads the
    // same (entries 68 and 94 share one template), where the box itself reports no change.
    if (m_text1->text() == box)
        Text1_Change();
    else
        m_text1->setText(box);
}

void Form3::Text1_Change()
{
    // The projector speaks ASCII: full-width forms from an input method become the
    // characters they stand for, and each character is one byte.
    const QByteArray text =
        QString::fromStdU16String(protocol::foldFullWidth(m_text1->text().toStdU16String())).toLatin1();
    const std::string_view command =
        protocol::commandBeforeMarker(std::string_view(text.constData(), text.size()));
    // An emptied box leaves a lone CR to send.
    ListCommand = toBytes(protocol::makeFrame(command));

    // Only ever shows legends; a legend stays until the next selection or SEND.
    m_legendCr->show();
    const protocol::Placeholders found = protocol::placeholdersIn(command);
    if (found.character)
        m_legendCharacter->show();
    if (found.sign)
        m_legendSign->show();
    if (found.digit)
        m_legendDigit->show();
}

void Form3::Command1_Click()
{
    // Both timers count afresh from this send.
    m_monitor.timer2().stop();
    m_monitor.timer4().stop();
    m_monitor.Hyouji(ListCommand, monitor::TrafficMonitor::Mode::Send, QStringLiteral("Form3 Command List"));
    hideLegends();
    m_monitor.timer2().start();
    m_monitor.timer4().start();
}

void Form3::Command2_Click()
{
    close();
    m_host.bringToFront();
    m_host.setStatusFrameVisible(true);
    m_monitor.applyTimerRegime(monitor::TimerMoment::CommandListClosed);
}

} // namespace orvel::ui
