/*
 * Turns the stored port text into a port number and writes a number back, and finds the device a
 * port number opens: the name stored for it in section "Ports" when there is one, else the
 * platform's own serial port. All reading and writing goes through the SettingsStore passed in,
 * and nothing is kept here between calls.
 */
#include "port/storedport.h"

#include "settings/settingsstore.h"

#include <cmath>
#include <limits>

namespace orvel::port {

// For example "  -2.5x" skips the blanks, takes the sign, reads whole "2" and fraction "5", parses
// "02.50" and rounds -2.5 to -2; "32767.5" rounds to 32768 and gives nothing.
std::optional<qint16> portNumberFromStoredText(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;

    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    const auto digitsFrom = [&](qsizetype &at) {
        const qsizetype first = at;
        while (at < n && text[at] >= u'0' && text[at] <= u'9')
            ++at;
        return text.mid(first, at - first);
    };
    // Leading zeros say nothing; without them, more than six whole digits cannot fit
    // 16 bits, and a run of thousands of digits is never converted at all.
    QString whole = digitsFrom(i);
    QString fraction;
    if (i < n && text[i] == u'.')
        fraction = digitsFrom(++i);
    if (whole.isEmpty() && fraction.isEmpty())
        return 0;
    qsizetype zeros = 0;
    while (zeros < whole.size() && whole[zeros] == u'0')
        ++zeros;
    if (whole.size() - zeros > 6)
        return std::nullopt;

    // The added "0" in front and behind keep texts such as ".7" (parsed as "0.70") and "5."
    // ("05.0") valid numbers.
    const double magnitude = (u'0' + whole.mid(zeros) + u'.' + fraction + u'0').toDouble();
    const double rounded = std::nearbyint(negative ? -magnitude : magnitude);
    if (rounded < std::numeric_limits<qint16>::min() || rounded > std::numeric_limits<qint16>::max())
        return std::nullopt;
    return static_cast<qint16>(rounded);
}

std::optional<qint16> storedPortNumber(const settings::SettingsStore &store)
{
    return portNumberFromStoredText(
        store.readText(QStringLiteral("StartUP"), QStringLiteral("ComPort"), QStringLiteral("DATAC")));
}

bool storePortNumber(settings::SettingsStore &store, qint16 number)
{
    return store.writeText(QStringLiteral("StartUP"), QStringLiteral("ComPort"), QString::number(number));
}

namespace {

QString portsKey(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

} // namespace

QString systemDeviceForPort(int number)
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    // Port 1 is /dev/ttyS0 here, while Windows keeps the number as it is.
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

QString mappedDeviceForPort(const settings::SettingsStore &store, int number)
{
    return store.readText(QStringLiteral("Ports"), portsKey(number), QString()).trimmed();
}

bool storeMappedDevice(settings::SettingsStore &store, int number, const QString &device)
{
    return store.writeText(QStringLiteral("Ports"), portsKey(number), device);
}

QString deviceForPort(const settings::SettingsStore &store, int number)
{
    const QString configured = mappedDeviceForPort(store, number);
    // A stored name of only blanks trims to empty and so falls back to the platform's port too.
    return configured.isEmpty() ? systemDeviceForPort(number) : configured;
}

} // namespace orvel::port
