#pragma once

#include <QDialog>

#include <array>

class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QRadioButton;

namespace orvel::port {
struct PortChoice;
class PortMap;
class SerialLink;
} // namespace orvel::port

namespace orvel::settings {
class SettingsStore;
} // namespace orvel::settings

namespace orvel::ui {

// The COM port dialog: the operator chooses a port, tries it and, when it
// opens, stores its number for the next start. The choice goes straight into
// ComPortNo as the operator acts. A context menu on each option and on the
// OTHER box lists the serial devices present and points the port number at one.
class Form2 final : public QDialog
{
    Q_OBJECT

public:
    Form2(port::PortChoice &choice, port::SerialLink &link, settings::SettingsStore &store,
          port::PortMap &portMap, QWidget *parent = nullptr);
    ~Form2() override;

    // The warning a failed OK or Cancel shows; it stays alive for the next one.
    QMessageBox *retryMessage() const { return m_retry; }
    // Shown while a port on the network is being connected.
    QLabel *connectingNote() const { return m_connecting; }

Q_SIGNALS:
    // A port has been opened and the dialog has closed: the main window is to be shown.
    void mainWindowRequested();
    // OK or Cancel is about to open this port.
    void portChosen(qint16 number);

protected:
    // Escape does what Cancel does: back to the port in use before.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void load();
    void Option_Click(int number);
    void Text1_Change();
    void Command1_Click(); // OK
    void Command2_Click(); // Cancel
    enum class Pending
    {
        None,
        Ok,
        Cancel,
    };
    // True when the port opened; a remote line still opening finishes in opened().
    bool openPort(const QString &whyNot, Pending pending);
    void opened();
    void openFailed(const QString &why);
    void finishOk();
    void finishCancel();
    void showRetry(const QString &why);
    void showNotRemembered(const QString &why);
    QString deviceHint(int number) const;
    void refreshToolTips();
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The devices present, for port `number`, in `menu`; marks the option of `option` when one is chosen.
    void addDeviceActions(QMenu *menu, int number, QRadioButton *option);
    void showOptionMenu(QRadioButton *option, int number, const QPoint &where);
    void showText1Menu(const QPoint &where);
    void mapPort(int number, const QString &device, QRadioButton *option);

    port::PortChoice &m_choice;
    port::SerialLink &m_link;
    settings::SettingsStore &m_store;
    port::PortMap &m_portMap;

    std::array<QRadioButton *, 5> m_options{}; // Option3 to Option7: COM1 to COM5
    QLineEdit *m_text1 = nullptr;
    QMessageBox *m_retry = nullptr;
    QLabel *m_connecting = nullptr;
    Pending m_pending = Pending::None;
};

} // namespace orvel::ui
