#pragma once

#include "line/line.h"

#include <QSerialPort>
#include <QSocketNotifier>

#include <memory>

namespace orvel::line {

// A serial device by its path (/dev/ttyUSB0, a link to it, a pseudo-terminal). It opens at
// once, under the name the path leads to, and holds the device by an advisory lock that the
// system drops however the program ends. Bytes go to the driver directly: a full buffer
// means "not now", which is no error of the line.
class SerialDeviceLine final : public Line
{
    Q_OBJECT

public:
    explicit SerialDeviceLine(QObject *parent = nullptr);
    ~SerialDeviceLine() override;

    // Why a device path cannot be opened as written (a NUL or other control character in it);
    // empty when it can.
    static QString addressFault(const QString &path);
    // A lost device in its user's terms, from the system's words for the loss.
    static QString lossInWords(const QString &path, const QString &systemWords);

    Opening open(const QString &address) override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen() && !m_losing; }
    qint64 write(const QByteArray &bytes) override;
    QByteArray readAll() override;
    qint64 bytesAvailable() const override;
    // The path it was opened by, not the device a link leads to.
    QString recordName() const override { return m_path; }
    QString settingsText() const override;
    void setSettings(const LineSettings &settings) override;
    int drainDescriptor() const override;
    Return returns() const override;

private:
    void handleError(QSerialPort::SerialPortError error);
    void loseWhileWriting(int error);
    void closeLost();
    void closeDevice();

    QSerialPort m_port;
    QString m_path;
    std::unique_ptr<QSocketNotifier> m_writable; // while the driver holds bytes back
    bool m_losing = false;
    QString m_lossReason; // when the loss was found by a write rather than by the port
};

} // namespace orvel::line
