#include "ui/comport/form2.h"

#include "port/portchoice.h"
#include "port/portmap.h"
#include "port/seriallink.h"
#include "port/storedport.h"
#include "protocol/fullwidth.h"
#include "settings/settingsstore.h"
#include "ui/common/access.h"
#include "ui/common/look.h"
#include "ui/common/onscreen.h"
#include "ui/common/plaintext.h"
#include "ui/common/twips.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>

namespace orvel::ui {

namespace {

constexpr auto kCaption = "  COM PORT";
constexpr auto kText1Hint = "Type a port number from 1 to 15";
constexpr TwipsRect kDesignClientArea = {6930, 4725, 3105, 3150};

struct PortOption
{
    const char *name;
    const char *caption;
    qint16 number;
    TwipsRect place; // within Frame2
};

constexpr PortOption kPortOptions[] = {
    {"Option3", "COM1", 1, {180, 180, 1155, 315}},  {"Option4", "COM2", 2, {180, 540, 1095, 255}},
    {"Option5", "COM3", 3, {180, 900, 975, 255}},   {"Option6", "COM4", 4, {180, 1260, 1215, 255}},
    {"Option7", "COM5", 5, {180, 1620, 1335, 255}},
};

// What a screen reader says of the dialog's controls. The options and OK and Cancel
// are named by their captions; the options and the box describe themselves by their
// tooltips, which say which device a port number opens.
constexpr access::Row kAccess[] = {
    {"Form2", "COM PORT", "Choose the serial port"},
    {"Text1", "OTHER", nullptr},
    {"Command1", nullptr, "Opens the chosen port and keeps it for the next start"},
    {"Command2", nullptr, "Returns to the port in use before"},
};

// Down the Com Port frame (its options are one stop, walked with the arrow keys),
// then OK and Cancel. The dialog opens on the box: its "0" is highlighted so
// that the first key typed replaces it.
constexpr const char *kTabOrder[] = {"Option3", "Option4", "Option5",  "Option6",
                                     "Option7", "Text1",   "Command1", "Command2"};

// Any whole number that Text1 holds, or -1 when it holds something else.
// Numbers above 255 read as 256: they fall outside the ports all the same.
// Full-width digits, as a Japanese input method types them, count as digits.
int wholeNumber(const QString &text)
{
    const QString trimmed =
        QString::fromStdU16String(protocol::foldFullWidth(text.toStdU16String())).trimmed();
    if (trimmed.isEmpty())
        return -1;
    for (const QChar c : trimmed) {
        if (c < u'0' || c > u'9')
            return -1;
    }
    qsizetype first = 0;
    while (first < trimmed.size() - 1 && trimmed[first] == u'0')
        ++first;
    if (trimmed.size() - first > 3)
        return 256;
    return std::min(256, trimmed.mid(first).toInt());
}

// A menu entry shows its text as it is: an "&" is no shortcut mark.
QString menuText(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

} // namespace

Form2::Form2(port::PortChoice &choice, port::SerialLink &link, settings::SettingsStore &store,
             port::PortMap &portMap, QWidget *parent)
    : QDialog(parent), m_choice(choice), m_link(link), m_store(store), m_portMap(portMap)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(panelIcon());
    const QRect client = toPixels(kDesignClientArea);
    setGeometry(client);
    setFixedSize(client.size());

    auto *frame = new QGroupBox(QStringLiteral("Com Port"), this);
    frame->setObjectName(QStringLiteral("Frame2"));
    frame->setGeometry(toPixels({360, 240, 1455, 2535}));
    // The caption sits on the frame's top line, clear of the first option, which lies 180 twips down.
    frame->setStyleSheet(
        QStringLiteral("QGroupBox#Frame2 { border: 1px solid palette(mid); margin-top: 6px; }"
                       "QGroupBox#Frame2::title { subcontrol-origin: margin; left: 6px;"
                       " padding: 0 2px; }"));

    auto *group = new QButtonGroup(this);
    for (std::size_t i = 0; i < std::size(kPortOptions); ++i) {
        const PortOption &row = kPortOptions[i];
        auto *option = new QRadioButton(QString::fromLatin1(row.caption), frame);
        option->setObjectName(QString::fromLatin1(row.name));
        option->setGeometry(toPixels(row.place));
        option->setToolTip(plainText(deviceHint(row.number)));
        option->installEventFilter(this);
        option->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(option, &QWidget::customContextMenuRequested, this,
                [this, option, number = row.number](const QPoint &where) {
                    showOptionMenu(option, number, where);
                });
        group->addButton(option);
        connect(option, &QRadioButton::clicked, this, [this, number = row.number] { Option_Click(number); });
        m_options[i] = option;
    }

    m_text1 = new QLineEdit(QStringLiteral("0"), frame);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_text1->setGeometry(toPixels({180, 2040, 375, 270}));
    m_text1->setToolTip(QString::fromLatin1(kText1Hint));
    m_text1->installEventFilter(this);
    m_text1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_text1, &QWidget::customContextMenuRequested, this, &Form2::showText1Menu);
    connect(m_text1, &QLineEdit::textChanged, this, &Form2::Text1_Change);

    auto *label1 = new QLabel(QStringLiteral("OTHER"), frame);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setTextFormat(Qt::PlainText);
    label1->setGeometry(toPixels({600, 2100, 615, 255}));

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("Command1"));
    ok->setGeometry(toPixels({2040, 360, 735, 615}));
    connect(ok, &QPushButton::clicked, this, &Form2::Command1_Click);

    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("Command2"));
    cancel->setGeometry(toPixels({2040, 1320, 735, 615}));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &Form2::Command2_Click);

    // Below the frame, seen only while a server on the network is being reached.
    m_connecting = new QLabel(this);
    m_connecting->setObjectName(QStringLiteral("Connecting"));
    m_connecting->setGeometry(toPixels({360, 2820, 2700, 270}));
    m_connecting->hide();
    connect(&m_link, &port::SerialLink::opened, this, &Form2::opened);
    connect(&m_link, &port::SerialLink::openFailed, this, &Form2::openFailed);
    // Closed by its own close control while connecting: the port stays closed.
    connect(this, &QDialog::rejected, this, [this] {
        if (std::exchange(m_pending, Pending::None) != Pending::None)
            m_link.close();
    });

    m_retry = new QMessageBox(QMessageBox::Warning, QStringLiteral("Error"), QStringLiteral("Retry Comport"),
                              QMessageBox::Ok, this);
    m_retry->setObjectName(QStringLiteral("RetryComport"));
    m_retry->setTextFormat(Qt::PlainText);
    m_retry->setWindowModality(Qt::ApplicationModal);

    // Its design place, unless a scale factor or a small screen would put part of it off screen.
    keepOnScreen(this);
    label1->setBuddy(m_text1);
    access::describe(this, kAccess);
    access::orderTabs(this, kTabOrder);
    access::activateButtonsOnReturn(this);
    showFocusRing(this);

    load();
}

Form2::~Form2() = default;

void Form2::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Command2_Click();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString Form2::deviceHint(int number) const
{
    const port::PortDescription port = m_portMap.describe(number);
    QString hint = QStringLiteral("COM%1 opens %2").arg(number).arg(port.entry.address);
    if (!port.entry.present)
        hint +=
            QStringLiteral(", which is not present.\n%1\nRight-click to choose one.").arg(port.presentList);
    if (!port.storeUnread.isEmpty())
        hint += QStringLiteral(" (the settings store is not used: %1)").arg(port.storeUnread);
    return hint;
}

void Form2::refreshToolTips()
{
    for (std::size_t i = 0; i < std::size(kPortOptions); ++i)
        m_options[i]->setToolTip(plainText(deviceHint(kPortOptions[i].number)));
    const int number = wholeNumber(m_text1->text());
    m_text1->setToolTip(port::isUsablePort(number) ? plainText(deviceHint(number))
                                                   : QString::fromLatin1(kText1Hint));
}

bool Form2::eventFilter(QObject *watched, QEvent *event)
{
    // A device comes and goes while the dialog is open: a tooltip tells what is there when it is shown.
    if (event->type() == QEvent::ToolTip)
        refreshToolTips();
    return QDialog::eventFilter(watched, event);
}

void Form2::addDeviceActions(QMenu *menu, int number, QRadioButton *option)
{
    const port::PortChoices port = m_portMap.choices(number);
    auto *heading = menu->addAction(menuText(QStringLiteral("COM%1 opens:").arg(number)));
    heading->setEnabled(false);

    auto *choices = new QActionGroup(menu);
    for (const port::DeviceChoice &choice : port.devices) {
        QString text = choice.device.describe();
        if (!choice.holder.isEmpty())
            text += QStringLiteral(", in use by %1").arg(choice.holder);
        QAction *action = menu->addAction(menuText(text));
        action->setCheckable(true);
        action->setData(choice.device.path);
        choices->addAction(action);
        action->setChecked(choice.chosen);
        connect(action, &QAction::triggered, this,
                [this, number, option, path = choice.device.path] { mapPort(number, path, option); });
    }
    if (!port.listed()) {
        const QString state =
            port.entry.present ? QStringLiteral("not a listed serial device") : QStringLiteral("not present");
        QAction *current =
            menu->addAction(menuText(QStringLiteral("%1 (%2)").arg(port.entry.address, state)));
        current->setCheckable(true);
        current->setChecked(true);
        current->setEnabled(false);
    }
    if (port.devices.empty())
        menu->addAction(QStringLiteral("No serial device is present"))->setEnabled(false);

    // Back to the platform's own device for the number, when a device has been named for it.
    if (port.entry.mapped) {
        menu->addSeparator();
        QAction *reset = menu->addAction(QStringLiteral("Forget this choice"));
        reset->setObjectName(QStringLiteral("ForgetDevice"));
        connect(reset, &QAction::triggered, this,
                [this, number, option] { mapPort(number, QString(), option); });
    }
}

void Form2::showOptionMenu(QRadioButton *option, int number, const QPoint &where)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("DeviceMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addDeviceActions(menu, number, option);
    menu->popup(option->mapToGlobal(where));
}

void Form2::showText1Menu(const QPoint &where)
{
    QMenu *menu = m_text1->createStandardContextMenu();
    menu->setObjectName(QStringLiteral("DeviceMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    const int number = wholeNumber(m_text1->text());
    if (port::isUsablePort(number))
        addDeviceActions(menu, number, nullptr);
    else
        menu->addAction(QStringLiteral("Type a port number from 1 to 15 to choose its device"))
            ->setEnabled(false);
    menu->popup(m_text1->mapToGlobal(where));
}

void Form2::mapPort(int number, const QString &device, QRadioButton *option)
{
    const QString why = device.isEmpty() ? m_portMap.forget(number) : m_portMap.map(number, device);
    if (!why.isEmpty()) {
        auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), why, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("DeviceNotMapped"));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
        return;
    }
    // Choosing a device for an option means using it: the option is marked, as by its click.
    if (option) {
        option->setChecked(true);
        Option_Click(number);
    }
    refreshToolTips();
}

void Form2::load()
{
    // 1. Mark the option of the port in force, if it has one.
    for (std::size_t i = 0; i < std::size(kPortOptions); ++i) {
        if (kPortOptions[i].number == m_choice.ComPortNo)
            m_options[i]->setChecked(true);
    }
    // 2. The "0" highlighted, so the first key typed replaces it.
    m_text1->setFocus();
    m_text1->setSelection(0, 1);
}

void Form2::Option_Click(int number)
{
    m_choice.ComPortNo = static_cast<qint16>(number);
}

void Form2::Text1_Change()
{
    const int number = wholeNumber(m_text1->text());
    if (number < 0) {
        // Not a whole number (an emptied box, letters, a sign, a fraction): left as
        // typed, so the operator can go on editing; the port in force stays.
        m_text1->setToolTip(QString::fromLatin1(kText1Hint));
        return;
    }
    if (port::isUsablePort(number)) {
        m_choice.ComPortNo = static_cast<qint16>(number);
        m_text1->setToolTip(plainText(deviceHint(number)));
        return;
    }
    // 0, and every number above 15: back to "0", highlighted for the next key.
    // The reset comes back here as a change reading 0, which finds "0" and stops.
    if (m_text1->text() != u"0") {
        m_text1->setText(QStringLiteral("0"));
        m_text1->selectAll();
    }
}

bool Form2::openPort(const QString &whyNot, Pending pending)
{
    m_pending = Pending::None;
    m_connecting->hide();
    if (!port::isUsablePort(m_choice.ComPortNo)) {
        showRetry(whyNot);
        return false;
    }
    m_link.setPortNumber(m_choice.ComPortNo);
    Q_EMIT portChosen(m_choice.ComPortNo);
    if (m_link.open())
        return true;
    if (m_link.isOpening()) {
        m_pending = pending;
        m_connecting->setText(QStringLiteral("Connecting to %1 ...").arg(m_link.device()));
        m_connecting->show();
        return false;
    }
    QString why = m_link.openFailure();
    if (const port::PortDescription port = m_portMap.describe(m_choice.ComPortNo); !port.entry.present)
        why += QStringLiteral("\n%1\nRight-click a port to choose one.").arg(port.presentList);
    showRetry(why);
    return false;
}

void Form2::opened()
{
    m_connecting->hide();
    switch (std::exchange(m_pending, Pending::None)) {
    case Pending::Ok:
        finishOk();
        return;
    case Pending::Cancel:
        finishCancel();
        return;
    case Pending::None:
        return;
    }
}

void Form2::openFailed(const QString &why)
{
    if (std::exchange(m_pending, Pending::None) == Pending::None)
        return;
    m_connecting->hide();
    showRetry(why);
}

void Form2::Command1_Click()
{
    if (openPort(QStringLiteral("Choose COM1 to COM5, or type a port number from 1 to 15."), Pending::Ok))
        finishOk();
}

void Form2::finishOk()
{
    // Stored only now that the port has opened; a store that cannot be written
    // costs the next start its dialog, not this session its port, and the operator is told.
    const bool stored = port::storePortNumber(m_store, m_choice.ComPortNo);
    accept();
    Q_EMIT mainWindowRequested();
    if (!stored)
        showNotRemembered(m_store.writeFailure());
}

void Form2::Command2_Click()
{
    m_choice.ComPortNo = m_choice.ComPortBackup;
    if (openPort(QStringLiteral("There is no earlier port to return to; choose a port and press OK."),
                 Pending::Cancel))
        finishCancel();
}

void Form2::finishCancel()
{
    accept();
    Q_EMIT mainWindowRequested();
}

void Form2::showNotRemembered(const QString &why)
{
    // The dialog is closing: the message stands on its own, in the manner of "Retry Comport".
    auto *box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Error"),
        QStringLiteral("COM%1 is open, but will not be remembered").arg(m_choice.ComPortNo), QMessageBox::Ok);
    box->setObjectName(QStringLiteral("PortNotRemembered"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(plainText(why + QStringLiteral(" The next start will not know of this choice.")));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    box->raise();
    box->activateWindow();
}

void Form2::showRetry(const QString &why)
{
    m_retry->setInformativeText(plainText(why));
    m_retry->show();
    m_retry->raise();
    m_retry->activateWindow();
}

} // namespace orvel::ui
