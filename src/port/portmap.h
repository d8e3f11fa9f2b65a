#pragma once

#include "port/serialdevices.h"

#include <QString>

#include <vector>

namespace orvel::settings {
class SettingsStore;
}

namespace orvel::port {

// What one port number opens.
struct PortEntry
{
    int number = 0;
    // The address the settings store names for the number, else the system's own device for it.
    QString address;
    // The address is the store's choice, not the system's default.
    bool mapped = false;
    // A serial-device server on the network (tcp:// or rfc2217://), not a device of this machine.
    bool network = false;
    // Whether it can be there when the port opens: a device that exists now, or a server
    // (which is reached only on opening).
    bool present = false;
};

// What the port dialog tells of a number: the entry, and what the operator may need beside it.
struct PortDescription
{
    PortEntry entry;
    // When the address is a device that is missing: the devices present, one per line, or a
    // line saying there are none. Empty otherwise.
    QString presentList;
    // Why the settings store cannot be read, when it cannot; its addresses are then the system's own.
    QString storeUnread;
};

// A device present, offered for one port number.
struct DeviceChoice
{
    SerialDevice device;
    // The program that holds it now, as "minicom (process 1234)"; empty when none does.
    QString holder;
    // The device the number opens now, under this name or another one of the same device.
    bool chosen = false;
};

// Everything the device menu of one port number shows, from one look at the store and the system.
struct PortChoices
{
    PortEntry entry;
    std::vector<DeviceChoice> devices;
    // The address the number opens is one of `devices`.
    bool listed() const;
};

// The port map: which address each port number (1 to 15) opens, the section "Ports" of the
// settings store, and the serial devices present to point a number at. The port dialog, the
// script runner's port list and the fleet ask it; nothing above it builds a store key or tells
// a network address from a device by itself.
class PortMap
{
public:
    PortMap(settings::SettingsStore &store, const SerialDeviceList &devices);

    // Whether `address` names a serial-device server on the network rather than a device.
    static bool isNetworkAddress(const QString &address);
    // Why `address` cannot be opened as written (an empty text, a server address without a
    // usable host or port, a device name holding a control character); empty when it can.
    static QString addressFault(const QString &address);
    // The number of a port name "COM1" to "COM15" (any case, blanks around it), else 0.
    static int numberOfName(const QString &name);

    QString address(int number) const;
    bool isMapped(int number) const;
    PortEntry entry(int number) const;
    PortDescription describe(int number) const;
    // The numbers the store maps, in order, with their addresses.
    std::vector<PortEntry> entries() const;

    // The serial devices present, as the device menu lists them.
    std::vector<SerialDevice> present() const;
    QString presentListText() const;
    PortChoices choices(int number) const;

    // Points `number` at `device` in the store (an empty text forgets the choice). Empty on
    // success, else why nothing changed, ready to show.
    QString map(int number, const QString &device);
    // Back to the system's own device for `number`. Empty on success, else why not.
    QString forget(int number);

private:
    PortEntry entryFor(int number, const QString &mapped) const;

    settings::SettingsStore &m_store;
    const SerialDeviceList &m_devices;
};

} // namespace orvel::port
