#pragma once

#include <QByteArray>
#include <QWidget>

#include <array>

class QComboBox;
class QLabel;
class QLineEdit;

namespace orvel::monitor {
class TrafficMonitor;
}

namespace orvel::ui {

class CommandListHost;

// The Command List window: any command of the catalog, picked from a list,
// edited in a box and sent as it stands through the main window's Hyouji. It
// never reads or writes LastCommand; what it sends is its own ListCommand.
class Form3 final : public QWidget
{
    Q_OBJECT

public:
    Form3(monitor::TrafficMonitor &monitor, CommandListHost &host, QWidget *parent = nullptr);
    ~Form3() override;

    const QByteArray &listCommand() const { return ListCommand; }

protected:
    // Escape leaves the window as CLOSE does.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void load();
    void Combo1_Click();   // selection handling
    void Text1_Change();   // edit handling
    void Command1_Click(); // SEND
    void Command2_Click(); // CLOSE
    void hideLegends();

    monitor::TrafficMonitor &m_monitor;
    CommandListHost &m_host;

    QByteArray ListCommand;

    QLineEdit *m_text1 = nullptr;
    QComboBox *m_combo1 = nullptr;
    QLabel *m_legendDigit = nullptr;     // Label1 "%"
    QLabel *m_legendCr = nullptr;        // Label2 "[CR]"
    QLabel *m_legendCharacter = nullptr; // Label3 "*"
    QLabel *m_legendSign = nullptr;      // Label4 "#"
};

} // namespace orvel::ui
