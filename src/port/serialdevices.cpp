/*
 * Lists the serial devices present, each under the stable link that leads to it when there is one.
 * An enumeration source, the system's by default, gives raw PortFacts. joinSerialDevices cleans
 * their texts, drops repeats, looks each device up in a table of stable links keyed by the
 * device's canonical path, and sorts the result. SerialDeviceList runs that join afresh on each
 * present() call, so every list reflects the devices of that moment, and presentListText turns it
 * into text for a missing-device message. portHolder turns the lock file lookup into the text the
 * device menu shows.
 */
#include "port/serialdevices.h"

#include "port/lockfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

#include <algorithm>

namespace orvel::port {

namespace {

// A device name, a maker's or a product's name comes from the device itself: keep the first
// line of printable text, so that no tab, line break or escape reaches a menu or tooltip.
QString cleanText(const QString &text)
{
    qsizetype end = 0;
    // Stops at the first tab, line break or other non-printable character, so "FTDI\nextra"
    // becomes "FTDI".
    while (end < text.size() && text[end].isPrint())
        ++end;
    return text.left(end).trimmed();
}

// ttyS2 before ttyS10, ttyACM0 before ttyUSB0.
bool systemNameBefore(const QString &a, const QString &b)
{
    const auto split = [](const QString &name) {
        // digits ends as the index where the trailing run of digits starts: for "ttyS10" it is 4,
        // giving ("ttyS", 10).
        qsizetype digits = name.size();
        while (digits > 0 && name[digits - 1].isDigit())
            --digits;
        // A name with no trailing digits gives an empty text, which converts to 0, so "ttyS" and
        // "ttyS0" tie and fall back to whole-text order.
        const QString number = name.mid(digits);
        // More than nine digits is no device number; compare it as text.
        return std::make_pair(name.left(digits), number.size() > 9 ? -1LL : number.toLongLong());
    };
    const auto left = split(a);
    const auto right = split(b);
    // Prefixes are compared as text first, so "ttyACM" comes before "ttyUSB" whatever their
    // numbers.
    if (left.first != right.first)
        return left.first < right.first;
    if (left.second != right.second)
        return left.second < right.second;
    // The whole name breaks ties, e.g. "ttyS01" against "ttyS1", so the order is strict for sort.
    return a < b;
}

// Every stable name that leads to a device, by the device's own path; the first folder wins.
QHash<QString, QString> stableNames(const QStringList &folders)
{
    // Keyed by the device's canonical path and holding the absolute path of the link.
    QHash<QString, QString> names;
    for (const QString &folder : folders) {
        const QFileInfoList links =
            QDir(folder).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &link : links) {
            const QString target = link.canonicalFilePath();
            // A broken link has an empty canonical path and is left out; an existing key is never
            // overwritten, which makes the earlier folder's link win.
            if (!target.isEmpty() && !names.contains(target))
                names.insert(target, link.absoluteFilePath());
        }
    }
    return names;
}

} // namespace

QString SerialDevice::details() const
{
    QStringList parts;
    if (!manufacturer.isEmpty())
        parts << manufacturer;
    // A product equal to the maker's name is not repeated: "FTDI", "FTDI" gives just "FTDI".
    if (!product.isEmpty() && product != manufacturer)
        parts << product;
    if (!serialNumber.isEmpty())
        parts << QStringLiteral("serial %1").arg(serialNumber);
    return parts.join(QStringLiteral(", "));
}

QString SerialDevice::describe() const
{
    QStringList about;
    if (hasStableName())
        about << systemPath;
    const QString said = details();
    if (!said.isEmpty())
        about << said;
    // e.g. "/dev/serial/by-id/usb-X (/dev/ttyUSB0, FTDI, serial A1)"; a device with no stable name
    // and no details is just its path.
    return about.isEmpty() ? path : QStringLiteral("%1 (%2)").arg(path, about.join(QStringLiteral(", ")));
}

std::vector<SerialDevice> joinSerialDevices(const std::vector<PortFacts> &ports,
                                            const QStringList &stableFolders)
{
    const QHash<QString, QString> stable = stableNames(stableFolders);
    std::vector<SerialDevice> devices;
    for (const PortFacts &port : ports) {
        const QString systemPath = cleanText(port.systemPath);
        // A port whose path is empty once cleaned cannot be opened and is dropped.
        if (systemPath.isEmpty())
            continue;
        const bool seen = std::any_of(devices.begin(), devices.end(),
                                      [&](const SerialDevice &d) { return d.systemPath == systemPath; });
        // A system path listed twice keeps its first entry only.
        if (seen)
            continue;
        const QString canonical = QFileInfo(systemPath).canonicalFilePath();
        // The lookup uses the canonical path, falling back to the system path when it cannot be
        // resolved; a device without a link gets its system path as the name to open, which makes
        // hasStableName false.
        const QString path = stable.value(canonical.isEmpty() ? systemPath : canonical, systemPath);
        devices.push_back({path, systemPath, cleanText(port.manufacturer), cleanText(port.product),
                           cleanText(port.serialNumber)});
    }
    std::sort(devices.begin(), devices.end(), [](const SerialDevice &a, const SerialDevice &b) {
        // Devices with a stable name sort first; the rest follow in system-name order.
        if (a.hasStableName() != b.hasStableName())
            return a.hasStableName();
        // System paths are unique after the repeat check, so this comparison never calls two
        // different devices equal.
        return systemNameBefore(a.systemPath, b.systemPath);
    });
    return devices;
}

QString portHolder(const QString &device, const QStringList &lockFolders)
{
    const std::optional<LockHolder> holder = deviceHolder(device, lockFolders);
    // Empty when no live process holds the device; stale locks say nothing here.
    return holder ? holder->describe() : QString();
}

QStringList systemStableFolders()
{
    return {QStringLiteral("/dev/serial/by-id"), QStringLiteral("/dev/serial/by-path")};
}

std::vector<PortFacts> systemSerialPorts()
{
    std::vector<PortFacts> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        ports.push_back(
            {info.systemLocation(), info.manufacturer(), info.description(), info.serialNumber()});
    return ports;
}

SerialDeviceList::SerialDeviceList() : m_source(&systemSerialPorts), m_stableFolders(systemStableFolders()) {}

void SerialDeviceList::setSource(Source source, QStringList stableFolders)
{
    m_source = std::move(source);
    m_stableFolders = std::move(stableFolders);
}

std::vector<SerialDevice> SerialDeviceList::present() const
{
    // A source left empty by setSource gives an empty device list rather than a failed call.
    return joinSerialDevices(m_source ? m_source() : std::vector<PortFacts>{}, m_stableFolders);
}

QString SerialDeviceList::presentListText() const
{
    const std::vector<SerialDevice> devices = present();
    if (devices.empty())
        return QStringLiteral("No serial device is present.");
    QStringList lines{QStringLiteral("Serial devices present:")};
    for (const SerialDevice &device : devices)
        lines << QStringLiteral("  ") + device.describe();
    return lines.join(u'\n');
}

} // namespace orvel::port
