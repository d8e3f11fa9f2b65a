#include "app/panel.h"

#include "app/startup.h"
#include "monitor/sessionlog.h"
#include "ui/cmdlist/form3.h"
#include "ui/common/look.h"
#include "ui/comport/form2.h"
#include "ui/history/traffichistory.h"
#include "ui/main/form1.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

namespace orvel::app {

namespace {

// Shown, brought forward and given the focus; a window the window manager has
// minimised (it offers that even where the window has no minimise box) comes back too.
void bringForward(QWidget *window)
{
    window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace

Panel::Panel() : m_form1(std::make_unique<ui::Form1>(m_portChoice, m_store, m_link, m_monitor))
{
    // Every window and message box of the program carries the panel's icon.
    QApplication::setWindowIcon(ui::panelIcon());
    connect(m_form1.get(), &ui::Form1::comPortDialogRequested, this, &Panel::showComPortDialog);
    connect(m_form1.get(), &ui::Form1::commandListRequested, this, &Panel::showCommandList);
    // END and the close control both end the program, dialogs included.
    connect(m_form1.get(), &ui::Form1::closed, this, &Panel::end);
    connect(&m_monitor.record(), &monitor::TrafficRecord::logFailed, this, &Panel::showLogFailure);
    // Ctrl+L, or a right-click on the traffic and status displays, opens the Traffic History.
    QAction *openHistory = ui::addTrafficHistoryShortcut(m_form1.get());
    connect(openHistory, &QAction::triggered, this, &Panel::showTrafficHistory);
    for (const char *display : {"Label11", "Label12", "Label25"}) {
        if (auto *widget = m_form1->findChild<QWidget *>(QString::fromLatin1(display)))
            ui::addTrafficHistoryMenu(widget, openHistory);
    }
}

Panel::~Panel()
{
    delete m_history;
    delete m_logMessage;
    delete m_form3;
    delete m_form2;
}

ui::Form2 *Panel::comPortDialog() const
{
    return m_form2;
}

ui::Form3 *Panel::commandList() const
{
    return m_form3;
}

QMessageBox *Panel::logMessage() const
{
    return m_logMessage;
}

ui::TrafficHistory *Panel::trafficHistory() const
{
    return m_history;
}

void Panel::start()
{
    openSessionLog();
    m_form1->load();
    const StartUpResult result = runStartUp(*m_form1, m_portChoice, m_store, m_link);
    if (result == StartUpResult::PortOpening) {
        // A stored port on the network that does not open brings up the port dialog, as a
        // failed open at start-up does; the window is up meanwhile and signals are heard.
        m_startUpOpenFailed = connect(&m_link, &port::SerialLink::openFailed, this, [this] {
            endStartUpOpen();
            m_form1->showComPortDialogModal();
        });
        m_startUpOpened = connect(&m_link, &port::SerialLink::opened, this, &Panel::endStartUpOpen);
    }
    if (result != StartUpResult::DialogShown)
        m_form1->show();
    // Otherwise the modal port dialog is up, and its closing shows the window.
}

void Panel::endStartUpOpen()
{
    disconnect(m_startUpOpenFailed);
    disconnect(m_startUpOpened);
}

void Panel::endAsEnd()
{
    m_form1->close();
}

void Panel::showComPortDialog(bool modal)
{
    if (!modal) {
        // COM while the dialog is open brings the same one forward.
        if (m_form2) {
            bringForward(m_form2);
            return;
        }
    }
    delete m_form2;
    m_form2 = new ui::Form2(m_portChoice, m_link, m_store, m_portMap);
    m_form2->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_form2, &ui::Form2::mainWindowRequested, this, &Panel::showMainWindow);
    connect(m_form2, &ui::Form2::portChosen, &m_monitor, &monitor::TrafficMonitor::portChosen);
    if (modal) {
        // Start-up waits for the dialog: however it closes, the main window then appears as it stands.
        m_form2->setWindowModality(Qt::ApplicationModal);
        connect(m_form2, &QDialog::finished, m_form1.get(), &QWidget::show);
    }
    bringForward(m_form2);
}

void Panel::showMainWindow()
{
    bringForward(m_form1.get());
}

void Panel::showCommandList()
{
    // Opened once; a further "Command Table" brings the same window forward, as it stands.
    if (!m_form3) {
        m_form3 = new ui::Form3(m_monitor, *m_form1);
        m_form3->setAttribute(Qt::WA_DeleteOnClose);
        connect(ui::addTrafficHistoryShortcut(m_form3), &QAction::triggered, this,
                &Panel::showTrafficHistory);
    }
    bringForward(m_form3);
}

void Panel::showTrafficHistory()
{
    // One window for the session: closed, it keeps its filter and place for the next opening.
    if (!m_history)
        m_history = new ui::TrafficHistory(m_monitor.record(), &m_store);
    bringForward(m_history);
}

void Panel::openSessionLog()
{
    const monitor::LogPlace place = monitor::SessionLog::placeFromStore(m_store);
    if (place.enabled)
        m_monitor.record().setLog(
            std::make_unique<monitor::SessionLog>(monitor::SessionLog::inFolder(place.folder)));
}

void Panel::showLogFailure(const QString &why)
{
    // Said once, without stopping anything: the panel works on without the file.
    if (m_logMessage)
        return;
    m_logMessage = new QMessageBox(QMessageBox::Warning, QStringLiteral("Session log"),
                                   QStringLiteral("The session log is not being written."), QMessageBox::Ok);
    m_logMessage->setObjectName(QStringLiteral("SessionLogMessage"));
    m_logMessage->setInformativeText(why + QStringLiteral(" The panel works on without it."));
    m_logMessage->setWindowModality(Qt::NonModal);
    m_logMessage->setAttribute(Qt::WA_DeleteOnClose);
    m_logMessage->show();
}

void Panel::end()
{
    // The main window gone, by END or its own close box, takes every other window with it.
    if (m_form3)
        m_form3->close();
    if (m_form2)
        m_form2->close();
    if (m_logMessage)
        m_logMessage->close();
    if (m_history)
        m_history->close();
    Q_EMIT ended();
    QCoreApplication::quit();
}

} // namespace orvel::app
