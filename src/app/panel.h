#pragma once

#include "monitor/trafficmonitor.h"
#include "port/portchoice.h"
#include "port/portmap.h"
#include "port/serialdevices.h"
#include "port/seriallink.h"
#include "settings/settingsstore.h"

#include <QObject>
#include <QPointer>

class QMessageBox;

#include <memory>

namespace orvel::ui {
class Form1;
class Form2;
class Form3;
class TrafficHistory;
} // namespace orvel::ui

namespace orvel::app {

// The whole program: the port choice, the serial link, the traffic monitor
// and the windows, wired together. The program makes one; each test makes its own.
class Panel final : public QObject
{
    Q_OBJECT

public:
    Panel();
    ~Panel() override;

    // Loads the main window (the start-up sequence) and shows it, at once when
    // the port opened, or when the port dialog that start-up showed has closed.
    void start();
    // Ends the program by END's own step: the main window unloads, its port closes, every window goes.
    void endAsEnd();

    // ComPortNo and ComPortBackup, as start-up, the COM button and the port dialog leave them.
    port::PortChoice &portChoice() { return m_portChoice; }
    settings::SettingsStore &store() { return m_store; }
    // The serial devices present, as the port dialog lists them.
    port::SerialDeviceList &serialDevices() { return m_devices; }
    port::SerialLink &serialLink() { return m_link; }
    monitor::TrafficMonitor &monitor() { return m_monitor; }
    ui::Form1 &mainWindow() { return *m_form1; }
    // The port dialog while it is open, else null.
    ui::Form2 *comPortDialog() const;
    // The Command List window while it is open, else null.
    ui::Form3 *commandList() const;
    // The message that the session log could not be written, once it has been shown, else null.
    QMessageBox *logMessage() const;
    // The Traffic History window once it has been opened, else null.
    ui::TrafficHistory *trafficHistory() const;

Q_SIGNALS:
    // END, or the main window's own close control: every window is gone.
    void ended();

private:
    void showComPortDialog(bool modal);
    void endStartUpOpen();
    void showMainWindow();
    void showCommandList();
    void end();
    void showTrafficHistory();
    void openSessionLog();
    void showLogFailure(const QString &why);

    port::PortChoice m_portChoice;
    settings::SettingsStore m_store;
    port::SerialDeviceList m_devices;
    port::PortMap m_portMap{m_store, m_devices};
    port::SerialLink m_link{m_store};
    monitor::TrafficMonitor m_monitor{m_link};
    std::unique_ptr<ui::Form1> m_form1;
    QPointer<ui::Form2> m_form2;
    QPointer<ui::Form3> m_form3;
    QPointer<QMessageBox> m_logMessage;
    QPointer<ui::TrafficHistory> m_history;
    // While a stored port on the network opens at start-up: its end, either way.
    QMetaObject::Connection m_startUpOpenFailed;
    QMetaObject::Connection m_startUpOpened;
};

} // namespace orvel::app
