#pragma once

#include "port/lockfiles.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace orvel::port {

// What one enumeration of the system's serial ports gives for one port.
struct PortFacts
{
    QString systemPath; // /dev/ttyUSB0
    QString manufacturer;
    QString product;
    QString serialNumber;
};

// A serial device that is present, under the name worth storing.
struct SerialDevice
{
    // The name to open: its stable link (/dev/serial/by-id/...) when it has one, else systemPath.
    QString path;
    QString systemPath;
    QString manufacturer;
    QString product;
    QString serialNumber;

    bool hasStableName() const { return path != systemPath; }
    // What the system says of it: "FTDI, FT232R USB UART, serial A1B2C3"; empty when it says nothing.
    QString details() const;
    // One line: the name, then the device it is and the details in brackets.
    QString describe() const;
};

// Joins the ports of one enumeration with the stable links in `stableFolders` that lead to them
// (the first folder's link wins). Devices with a stable name come first, then the rest; within
// each, in the order of their system names, numbers compared as numbers (ttyS2 before ttyS10).
// Texts the system gives are cut at the first control character and stripped of blanks.
std::vector<SerialDevice> joinSerialDevices(const std::vector<PortFacts> &ports,
                                            const QStringList &stableFolders);

// The serial devices present now. The system's own list by default; a test gives its own.
class SerialDeviceList
{
public:
    using Source = std::function<std::vector<PortFacts>()>;

    SerialDeviceList();
    void setSource(Source source, QStringList stableFolders);

    std::vector<SerialDevice> present() const;

    // For a device that is missing: the devices present, one per line, or a line saying there are none.
    QString presentListText() const;

private:
    Source m_source;
    QStringList m_stableFolders;
};

// Who holds `device`, as the device menu says it: "minicom (process 1234)", from the lock files
// in `lockFolders` (deviceHolder()); empty when no live process is named.
QString portHolder(const QString &device, const QStringList &lockFolders = systemLockFolders());

// The folders where the system keeps stable names for serial devices.
QStringList systemStableFolders();
// Every serial port the system lists, with what it says of each.
std::vector<PortFacts> systemSerialPorts();

} // namespace orvel::port
