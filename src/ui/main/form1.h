#pragma once

#include "monitor/tokens.h"
#include "protocol/resize.h"
#include "ui/main/commandlisthost.h"
#include "ui/main/startuphost.h"

#include <QElapsedTimer>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;

namespace orvel::port {
struct PortChoice;
class SerialLink;
enum class PortState;
} // namespace orvel::port

namespace orvel::settings {
class SettingsStore;
}

namespace orvel::monitor {
class TrafficMonitor;
}

namespace orvel::ui {

class PressButton;

// The main window: the operator's control panel and the owner of the serial
// connection. Its load step readies it for the start-up of the whole program.
//
// One class, its definition spread by concern: form1.cpp (the window, start-up,
// END and COM, the traffic displays), directcommands.cpp (the frames and the 34
// buttons that send one fixed frame each), resize.cpp (input options and resize
// buttons), volumekeystone.cpp (volume repeat and keystone), view.cpp (outer
// size and place, Ctrl+H) and access.cpp (screen readers and the keyboard).
class Form1 final : public QWidget, public StartUpHost, public CommandListHost
{
    Q_OBJECT

public:
    Form1(port::PortChoice &portChoice, const settings::SettingsStore &store, port::SerialLink &link,
          monitor::TrafficMonitor &monitor, QWidget *parent = nullptr);
    ~Form1() override;

    // Readies the window for the start-up sequence, which the program then runs on it
    // (as StartUpHost); the caller shows the window afterwards.
    void load();

    // The outer height (title bar and borders included), as the program reads and sets it.
    int outerHeightTwips() const;

    // StartUpHost
    void setOuterHeightTwips(int height) override;
    void applyStartUpTimerIntervals() override;
    QSize screenSizeTwips() const override;
    int outerWidthTwips() const override;
    void setOuterLeftTwips(int left) override;
    void setOuterTopTwips(int top) override;
    void selectKeystoneEntry(int index) override;
    void enableResizeButtons() override;
    void resetReplyAndRepeatState() override;
    void showComPortDialogModal() override;

    // CommandListHost
    void setStatusFrameVisible(bool visible) override;
    void bringToFront() override;

    quint8 repeatMode() const { return RepeatMode; }
    qint16 volHeld() const { return VolHeld; }
    // The volume repetition tick; Timer1 calls it, and tests may too.
    void Timer1_Timer();

Q_SIGNALS:
    // The port dialog is wanted: modal during start-up, modeless from the COM button.
    void comPortDialogRequested(bool modal);
    // "Command Table": the Command List window is wanted, new or brought forward.
    void commandListRequested();
    // The window has closed, by END or by its own close control: the program ends.
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // form1.cpp
    void buildWindow();
    void buildTraffic();
    void showLegends(const monitor::Legends &legends);
    void showTxdWritten(bool written);
    void showPortState(port::PortState state);
    void Command16_Click(); // END
    void Command33_Click(); // COM

    // directcommands.cpp
    void buildPanels();
    void buildDirectCommands();
    // Every sender of the main window: the command and one CR become LastCommand, which Hyouji sends.
    // The source names the sender in the traffic record: the control's name and caption.
    void sendCommand(std::string_view command, const QString &source);
    void Command74_Click(); // Command Table

    // resize.cpp
    void buildResizeFrame();
    void Option_Click(protocol::InputFamily family);
    void selectOption(protocol::InputFamily family);
    void sendResize(protocol::ResizeMode mode);

    // volumekeystone.cpp
    void buildVolumeButtons();
    void buildKeystoneFrame();
    void volumeMouseDown(quint8 repeatMode, std::string_view command);
    void Cont_M_down();
    void Cont_M_up();
    void deliverTimer1Tick();
    void Command4_Click(); // keystone SEND

    // access.cpp: names and descriptions for screen readers, the Tab order, the first focus
    void buildAccess();

    // view.cpp
    void applyOuterGeometry();
    QMargins currentFrameMargins() const;
    void keepFocusInView();
    // Sees every key press in the window before the focused control does.
    void Form_KeyDown(int keyCode, int shift);

    port::PortChoice &m_portChoice; // the COM button takes ComPortBackup
    const settings::SettingsStore &m_store;
    port::SerialLink &m_link;
    monitor::TrafficMonitor &m_monitor;

    quint8 RepeatMode = 0;
    qint16 VolHeld = 0;
    QElapsedTimer m_timer1Clock;
    qint64 m_lastTimer1TickNs = 0;

    // The outer geometry the program has set: the height of the view in twips, and
    // the outer top-left in pixels once start-up has placed the window.
    int m_outerHeightTwips = 0;
    std::optional<int> m_outerLeft;
    std::optional<int> m_outerTop;
    // The client area as placed before the window is first shown.
    std::optional<QRect> m_placedClient;
    // The frame the window manager gives the window, asked for before it is shown.
    QMargins m_frameMargins;
    // The controls out of view in the compact view, with the focus policy each gets back.
    std::vector<std::pair<QPointer<QWidget>, Qt::FocusPolicy>> m_outOfView;

    QFrame *m_frame15 = nullptr;
    QLabel *m_txd = nullptr;         // Label11
    QLabel *m_rxd = nullptr;         // Label12
    QLabel *m_status = nullptr;      // Label25
    QLabel *m_legendCr = nullptr;    // Label28
    QLabel *m_legendAck = nullptr;   // Label19
    QLabel *m_legendSpace = nullptr; // Label27
    QComboBox *m_keystone = nullptr; // Combo1
    int m_keystoneSelected = -1;     // the entry SEND reads; typing into the field leaves none
    std::array<QRadioButton *, protocol::kInputFamilyCount> m_options{}; // Option1 to Option4
    std::array<QPushButton *, protocol::kResizeModeCount> m_resizeButtons{};
};

} // namespace orvel::ui
