#pragma once

#include <QString>
#include <optional>

namespace orvel::settings {
class SettingsStore;
}

namespace orvel::port {

// Reads the stored port text as a number: leading blanks are skipped, the
// leading decimal number is taken and rounded to the nearest whole number
// (halves to even), and text that does not begin with a number reads as 0.
// A number that does not fit 16 signed bits gives nothing.
std::optional<qint16> portNumberFromStoredText(const QString &text);

// The stored port number, read as start-up reads it (section "StartUP", key "ComPort");
// nothing when it does not fit 16 bits.
std::optional<qint16> storedPortNumber(const settings::SettingsStore &store);
bool storePortNumber(settings::SettingsStore &store, qint16 number);

// The device that port number `number` opens: section "Ports", key "COM<n>",
// else the platform's own n-th serial port.
QString deviceForPort(const settings::SettingsStore &store, int number);
// The platform's own serial port for `number`: /dev/ttyS<n-1>.
QString systemDeviceForPort(int number);
// What section "Ports" names for `number`, trimmed; empty when it names nothing.
QString mappedDeviceForPort(const settings::SettingsStore &store, int number);
// Names `device` for `number` in section "Ports"; an empty text takes the name back.
// False when the store could not be written; its writeFailure() then says why.
bool storeMappedDevice(settings::SettingsStore &store, int number, const QString &device);

} // namespace orvel::port
