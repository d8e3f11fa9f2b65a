/*
 * Answers, for each port number from 1 to 15, which address it opens, reading and writing that
 * choice in the settings store and comparing it with the serial devices present. Queries build a
 * PortEntry through entryFor, which falls back to the system's own device when the store names
 * none, and decides whether the address is a network server or a local device that must exist now.
 * choices adds, for the device menu, each present device with its lock holder and a mark on the
 * one the number opens. map and forget check the number first and return an empty text on success,
 * else a reason ready to show. The store and device list are held by reference and must outlive
 * the map.
 */
#include "port/portmap.h"

#include "line/line.h"
#include "port/portnumber.h"
#include "port/storedport.h"
#include "settings/settingsstore.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace orvel::port {

namespace {

// One device under two names (a stable link and the device it leads to) is one device.
bool sameDevice(const QString &a, const QString &b)
{
    // Equal text needs no file system lookup and also covers two names that do not exist.
    if (a == b)
        return true;
    const QString canonical = QFileInfo(a).canonicalFilePath();
    // A missing file has an empty canonical path; without the emptiness check, two different
    // missing names would compare equal.
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

QString notAPortNumber(int number)
{
    return QStringLiteral("COM%1: not a port number from 1 to 15").arg(number);
}

} // namespace

bool PortChoices::listed() const
{
    for (const DeviceChoice &choice : devices) {
        if (choice.chosen)
            return true;
    }
    return false;
}

PortMap::PortMap(settings::SettingsStore &store, const SerialDeviceList &devices)
    : m_store(store), m_devices(devices)
{
}

bool PortMap::isNetworkAddress(const QString &address)
{
    // A server is what cannot be seen without reaching it.
    return !line::describeAddress(address.trimmed()).presenceVisible;
}

QString PortMap::addressFault(const QString &address)
{
    return line::addressFault(address);
}

int PortMap::numberOfName(const QString &name)
{
    // Compiled once. One or two digits only, so "COM007" fails the match, while "COM0" and "COM16"
    // match but are then refused as unusable.
    static const QRegularExpression pattern(QStringLiteral("^COM([0-9]{1,2})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(name.trimmed());
    if (!match.hasMatch())
        return 0;
    const int number = match.captured(1).toInt();
    return isUsablePort(number) ? number : 0;
}

PortEntry PortMap::entryFor(int number, const QString &mapped) const
{
    PortEntry entry;
    entry.number = number;
    // An empty stored text means no choice was made, and the system's own device for the number is
    // used instead.
    entry.mapped = !mapped.isEmpty();
    entry.address = entry.mapped ? mapped : systemDeviceForPort(number);
    entry.network = isNetworkAddress(entry.address);
    // A network address is counted present without being reached; only a local address is checked
    // against the file system.
    entry.present = entry.network || QFileInfo::exists(entry.address);
    return entry;
}

QString PortMap::address(int number) const
{
    return deviceForPort(m_store, number);
}

bool PortMap::isMapped(int number) const
{
    return !mappedDeviceForPort(m_store, number).isEmpty();
}

PortEntry PortMap::entry(int number) const
{
    return entryFor(number, mappedDeviceForPort(m_store, number));
}

PortDescription PortMap::describe(int number) const
{
    PortDescription description;
    description.entry = entry(number);
    // The list is built only for a missing device, because only then does the dialog need to offer
    // alternatives.
    if (!description.entry.present)
        description.presentList = m_devices.presentListText();
    description.storeUnread = m_store.readFailure();
    return description;
}

std::vector<PortEntry> PortMap::entries() const
{
    std::vector<PortEntry> mapped;
    // Numbers 1 to 15 are visited in ascending order, so the result is sorted by number and leaves
    // out the unmapped ones.
    for (int number = kFirstPort; number <= kLastPort; ++number) {
        if (const QString device = mappedDeviceForPort(m_store, number); !device.isEmpty())
            mapped.push_back(entryFor(number, device));
    }
    return mapped;
}

std::vector<SerialDevice> PortMap::present() const
{
    return m_devices.present();
}

QString PortMap::presentListText() const
{
    return m_devices.presentListText();
}

PortChoices PortMap::choices(int number) const
{
    PortChoices choices;
    choices.entry = entry(number);
    // Copied once, so every device of this menu is judged against the same folders.
    const QStringList lockFolders = systemLockFolders();
    bool chosen = false;
    for (SerialDevice &device : m_devices.present()) {
        DeviceChoice choice;
        choice.holder = portHolder(device.path, lockFolders);
        // A device listed twice is marked once.
        choice.chosen = !chosen && sameDevice(device.path, choices.entry.address);
        chosen = chosen || choice.chosen;
        // The move comes after sameDevice and portHolder have read device.path, which the move
        // leaves unspecified.
        choice.device = std::move(device);
        choices.devices.push_back(std::move(choice));
    }
    return choices;
}

QString PortMap::map(int number, const QString &device)
{
    if (!isUsablePort(number))
        return notAPortNumber(number);
    const QString wanted = device.trimmed();
    // An empty or blank text is a request to forget the mapping, not an address.
    if (wanted.isEmpty())
        return forget(number);
    if (const QString fault = addressFault(wanted); !fault.isEmpty())
        return QStringLiteral("COM%1 cannot be pointed at %2: %3.").arg(number).arg(wanted, fault);
    // Writing the same address again is skipped only when the store was read without failure;
    // after a read failure the stored value cannot show what is on disk, so it is written anyway.
    if (mappedDeviceForPort(m_store, number) == wanted && m_store.readFailure().isEmpty())
        return QString();
    if (!storeMappedDevice(m_store, number, wanted)) {
        // trimmed drops the trailing blank when the store gives no write failure text, e.g. "COM3
        // could not be pointed at /dev/ttyUSB1: the settings file cannot be written."
        return QStringLiteral("COM%1 could not be pointed at %2: the settings file cannot be written. %3")
            .arg(number)
            .arg(wanted, m_store.writeFailure())
            .trimmed();
    }
    return QString();
}

QString PortMap::forget(int number)
{
    if (!isUsablePort(number))
        return notAPortNumber(number);
    // Nothing to write when no mapping exists and the store was read without failure.
    if (mappedDeviceForPort(m_store, number).isEmpty() && m_store.readFailure().isEmpty())
        return QString();
    // An empty address is how the store is told to drop the mapping, so the number falls back to
    // systemDeviceForPort.
    if (!storeMappedDevice(m_store, number, QString())) {
        return QStringLiteral("COM%1 could not go back to %2: the settings file cannot be written. %3")
            .arg(number)
            .arg(systemDeviceForPort(number), m_store.writeFailure())
            .trimmed();
    }
    return QString();
}

} // namespace orvel::port
