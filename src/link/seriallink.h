#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

namespace orvel::link {

class SettingsStore;

// The one serial connection to the projector (the main window's MSComm1).
// Bytes go out and come in untranslated; the receive notification says
// "characters waiting" with event code 2 as soon as one has arrived.
class SerialLink final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kReceiveEvent = 2;
    // The only line settings the port ever runs with: 9600 baud, no parity, 8 data bits, 1 stop bit.
    static constexpr auto kLineSettings = "9600,N,8,1";

    explicit SerialLink(const SettingsStore &store, QObject *parent = nullptr);
    ~SerialLink() override;

    // "9600,N,8,1": baud rate, parity (N, E, O, M, S), data bits, stop bits (1, 1.5, 2).
    bool setSettings(const QString &settings);
    void setPortNumber(qint16 number);
    qint16 portNumber() const { return m_portNumber; }
    QString device() const;

    // True when the port is open afterwards; otherwise it is closed and
    // openFailure() says why in words a technician can act on.
    bool open();
    // Opens this device directly, without a port number (orvel-script's --device).
    bool openDevicePath(const QString &path);
    QString openFailure() const { return m_openFailure; }
    bool isOpen() const;
    void close();

    // After a loss the link watches for the same device to come back and then
    // reopens it with the same settings. An open or close of the operator's own
    // (COM, END, the port dialog) ends the watch; so does this.
    void stopWatching();
    bool isWatching() const { return !m_lostDevice.isEmpty(); }

    // Writes the text unchanged and pushes it to the line at once. Writing to a
    // closed port does nothing and returns false.
    bool write(const QByteArray &text);
    // Every character waiting now, in arrival order.
    QByteArray readAll();

    QSerialPort &port() { return m_port; }

Q_SIGNALS:
    void comm(int eventCode);
    // open() opened the device (not a return after a loss: portReturned says that).
    void opened(const QString &device);
    // open() could not open the port; openFailure() says why.
    void openFailed(const QString &why);
    // close() closed the open port.
    void closed();
    // The open port went away (adapter pulled, far end closed); it has been closed.
    void portLost(const QString &device, const QString &reason);
    // The lost device came back and has been reopened.
    void portReturned(const QString &device);
    // The watch for a lost device ended without it coming back (COM, END, another open).
    void watchStopped();

private:
    void handleError(QSerialPort::SerialPortError error);
    void closeLostPort();
    bool openDevice(const QString &path);
    void watchStep();
    void endWatch();

    const SettingsStore &m_store;
    QSerialPort m_port;
    qint16 m_portNumber = 0;
    QString m_openFailure;
    QString m_openDevice;
    bool m_losing = false;

    QString m_lostDevice; // while watching for it to come back
    QFileSystemWatcher m_watcher;
    QTimer m_retry;
};

} // namespace orvel::link
