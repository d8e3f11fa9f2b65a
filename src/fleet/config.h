#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

// The fleet's configuration file: where it listens, how often it polls, and the units.
namespace orvel::fleet {

using Milliseconds = std::chrono::milliseconds;

struct PollSettings
{
    Milliseconds status = std::chrono::seconds(60); // power and condition
    Milliseconds lamp = std::chrono::minutes(10);   // lamp hours, lamp life, input
    Milliseconds replyTimeout = std::chrono::seconds(2);
    Milliseconds gap = std::chrono::milliseconds(100); // between two frames on one line
    Milliseconds maxBackoff = std::chrono::minutes(10);
    // Fixed, not in the file: a failed exchange is tried once more after this pause; the first
    // back-off is as long. A unit warming up or cooling is asked its power this often.
    Milliseconds retryPause = std::chrono::seconds(1);
    Milliseconds settling = std::chrono::seconds(10);

    friend bool operator==(const PollSettings &a, const PollSettings &b)
    {
        return a.status == b.status && a.lamp == b.lamp && a.replyTimeout == b.replyTimeout &&
               a.gap == b.gap && a.maxBackoff == b.maxBackoff && a.retryPause == b.retryPause &&
               a.settling == b.settling;
    }
    friend bool operator!=(const PollSettings &a, const PollSettings &b) { return !(a == b); }
};

struct UnitConfig
{
    QString id;
    QString port; // as written: a device path, tcp://, rfc2217://, or COMn
    QString building;
    QString room;
    std::optional<double> ratedLampHours;
    bool hold = false; // network lines only: keep the connection open between cycles

    friend bool operator==(const UnitConfig &a, const UnitConfig &b)
    {
        return a.id == b.id && a.port == b.port && a.building == b.building && a.room == b.room &&
               a.ratedLampHours == b.ratedLampHours && a.hold == b.hold;
    }
    friend bool operator!=(const UnitConfig &a, const UnitConfig &b) { return !(a == b); }
};

struct ListenAddress
{
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 9790;

    QString toString() const;
    friend bool operator==(const ListenAddress &a, const ListenAddress &b)
    {
        return a.host == b.host && a.port == b.port;
    }
};

struct Config
{
    ListenAddress listen;
    PollSettings poll;
    std::vector<UnitConfig> units;
};

struct ConfigFault
{
    int line = 0; // from 1; 0 when the fault belongs to no place in the file
    int column = 0;
    QString message;

    // "FILE:LINE:COLUMN: message"
    QString toString(const QString &file) const;
};

struct ConfigResult
{
    Config config;
    std::vector<ConfigFault> faults; // in the order of the file
    bool sound() const { return faults.empty(); }
};

// Far beyond any real fleet; a larger file is refused unread.
inline constexpr qint64 kLargestConfig = 4 * 1024 * 1024;
inline constexpr int kMostUnits = 10000;

// Reads the text of a configuration, listing every fault it finds rather than the first.
ConfigResult parseConfig(const QByteArray &text);
// Reads the file (a regular file of at most kLargestConfig bytes) and then its text.
ConfigResult readConfigFile(const QString &path);
// $XDG_CONFIG_HOME/ORVEL/fleet.yaml, or ~/.config/ORVEL/fleet.yaml.
QString defaultConfigPath();

// A whole number and a unit: "100ms", "2s", "10m", "1h"; above zero, at most a day.
std::optional<Milliseconds> parseDuration(std::string_view text);
// "HOST:PORT", an IPv6 host in brackets ("[::1]:9790"); the port from 0 (any free one) to 65535.
std::optional<ListenAddress> parseListen(const QString &text);
// Letters, digits, "-", "_" and "."; from 1 to 64 characters.
bool isValidUnitId(const QString &id);
// Why the port text names no line the fleet can open; empty when it does.
QString portObjection(const QString &port);
// The port number of "COM3" (1 to 15), or 0 when the text is no such name.
int comPortNumber(const QString &port);

} // namespace orvel::fleet
