#pragma once

#include "fleet/config.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

// What the fleet learns of a unit from its replies, and how a reply becomes a reading.
// The replies are judged by the panel's own interpretation: the RxD rendering of the
// reply, its head, and the status text the main window would show.
namespace orvel::fleet {

enum class PowerState
{
    On,
    Standby,
    Warming,
    Cooling,
    Unknown,
};
inline constexpr std::array<std::string_view, 5> kPowerStateNames = {"on", "standby", "warming", "cooling",
                                                                     "unknown"};

enum class Input
{
    Computer,
    Dvi,
    SVideo,
    Video,
    Unknown,
};
inline constexpr std::array<std::string_view, 5> kInputNames = {"computer", "dvi", "s_video", "video",
                                                                "unknown"};

// The condition query's value is a sum of these; zero is normal.
struct ConditionBit
{
    int value;
    std::string_view label;
    std::string_view statusText; // the panel's text for the value alone
};
inline constexpr ConditionBit kConditionBits[] = {
    {1, "temp_high", " Temp High"},
    {2, "fan_error", " Fan Error"},
    {4, "cover_open", " Cover Open"},
    {8, "lamp_life_low", " Lamp Life 5% or less"},
    {16, "lamp_burn_out", " Lamp Burn-out"},
    {32, "lamp_ignition_failure", " Lamp Ignition Failure"},
    {64, "temp_abnormal", " Temp Abnormally"},
};
inline constexpr std::string_view kNormalCondition = "normal";
inline constexpr int kAllConditionBits = 127;

enum class FailureReason
{
    Timeout,  // no complete reply within the reply limit
    Garbled,  // a reply that is none of the query's answers
    Refused,  // the server or device refused the connection
    Connect,  // the line could not be opened, or was lost
    LineBusy, // someone else holds the port
};
inline constexpr std::array<std::string_view, 5> kFailureNames = {"timeout", "garbled", "refused", "connect",
                                                                  "line_busy"};

// The queries the fleet sends, eight characters each.
namespace query {
inline constexpr std::string_view kPower = "POWR????";
inline constexpr std::string_view kLampStatus = "TLPS   1"; // tells warm-up and cooling from standby
inline constexpr std::string_view kCondition = "TABN   1";
inline constexpr std::string_view kLampHours = "TLTT   1";
inline constexpr std::string_view kLampMinutes = "TLTM   1";
inline constexpr std::string_view kLampLife = "TLTL   1";
inline constexpr std::string_view kInput = "ICHK????";
} // namespace query

// The lamp status values that are neither on nor plain standby.
inline constexpr int kLampStatusCooling = 2;
inline constexpr int kLampStatusWarming = 3;

// Whether a reply has come to its end: a value field closes with CR, an accepted command is one ACK.
bool replyComplete(QByteArrayView reply);
// The panel's status text for `reply` after `command` (eight characters), or nothing.
std::optional<QString> statusTextFor(std::string_view command, QByteArrayView reply);
// The number in a reply that is exactly a value field and its CR ("  16\r"), read from the
// RxD head as the panel reads it; nothing for any other reply.
std::optional<int> valueField(QByteArrayView reply);

// What a reply to each query says; nothing when it is garbled.
std::optional<PowerState> readPower(QByteArrayView reply); // Standby needs the lamp status next
std::optional<PowerState> readLampStatus(QByteArrayView reply);
std::optional<int> readCondition(QByteArrayView reply); // bits of kConditionBits
std::optional<int> readLampHours(QByteArrayView reply);
std::optional<int> readLampMinutes(QByteArrayView reply);
std::optional<int> readLampLife(QByteArrayView reply); // percent
std::optional<Input> readInput(QByteArrayView reply);

// Reply times in a Prometheus histogram: upper bounds in seconds, counts per bucket (not cumulative).
inline constexpr std::array<double, 10> kReplyBuckets = {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

struct ReplyTimes
{
    std::array<quint64, kReplyBuckets.size() + 1> buckets{}; // the last one is above every bound
    double sum = 0;
    quint64 count = 0;
    // The latest replies, for the status page's median.
    std::array<float, 15> recent{};
    quint8 recentCount = 0;
    quint8 recentNext = 0;

    void add(double seconds);
    std::optional<double> median() const;
};

// Everything a unit has told the fleet, with when (milliseconds on the fleet's monotonic clock).
struct UnitRecord
{
    UnitConfig config;

    bool up = false;
    bool polled = false;           // a cycle has ended since the unit was added
    qint64 lastSuccessWallMs = -1; // since the epoch
    qint64 lastAnswerMs = -1;
    QString problem;       // what went wrong last, for the status page
    bool lineBusy = false; // someone else held the port at the last try

    PowerState power = PowerState::Unknown;
    qint64 powerAtMs = -1;
    int conditionBits = 0;
    qint64 conditionAtMs = -1;
    Input input = Input::Unknown;
    qint64 inputAtMs = -1;
    qint64 lampUsedSeconds = 0;
    qint64 lampUsedAtMs = -1;
    int lampLifePercent = 0;
    qint64 lampLifeAtMs = -1;

    ReplyTimes replies;
    quint64 commands = 0;
    std::array<quint64, kFailureNames.size()> failures{};

    // The configuration's labels as the exposition writes them, escaped at the first rendering
    // rather than at every scrape, and again once the configuration is not what they were made from.
    // Each making has a number of its own, never given twice in the process, so that equal numbers
    // mean equal texts.
    mutable QByteArray labelHead, labelInfo;
    mutable UnitConfig labelsMadeFrom;
    mutable quint64 labelsMaking = 0;
};

// A reading is shown while it is younger than three of its polling intervals.
inline constexpr int kFreshIntervals = 3;
inline bool isFresh(qint64 atMs, qint64 nowMs, Milliseconds interval)
{
    return atMs >= 0 && nowMs - atMs <= kFreshIntervals * interval.count();
}

} // namespace orvel::fleet
