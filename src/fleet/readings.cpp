/*
 * Turns a unit's raw reply bytes into typed readings and keeps reply-time statistics. Text replies
 * are rendered as the panel's tokens and handed, with the query's frame, to the protocol's
 * interpreter. Numeric replies are read from a five-byte value field and then range-checked for
 * their query. ReplyTimes counts each time in a bucket, adds it to a sum, and keeps a ring of
 * recent times for the median.
 */
#include "fleet/readings.h"

#include "monitor/tokens.h"
#include "protocol/frame.h"
#include "protocol/reply.h"

#include <algorithm>

namespace orvel::fleet {

namespace {

// A value field of four characters and its CR, nothing more.
constexpr qsizetype kValueReplyLength = 5;

struct InputText
{
    std::string_view statusText;
    Input input;
};

// Compared by exact text, so each entry keeps the interpreter's leading space.
constexpr InputText kInputTexts[] = {
    {" Computer", Input::Computer},
    {" DVI", Input::Dvi},
    {" S-Video", Input::SVideo},
    {" Video", Input::Video},
};

// Keeps a value only when present and within low..high inclusive: 60 read as lamp minutes (0..59)
// gives nullopt.
std::optional<int> ranged(std::optional<int> value, int low, int high)
{
    if (value && *value >= low && *value <= high)
        return value;
    return std::nullopt;
}

} // namespace

// The poller takes a reply as soon as this holds, and at the reply limit judges what came by it
// too.
bool replyComplete(QByteArrayView reply)
{
    return !reply.isEmpty() && (reply.endsWith(protocol::kCR) || reply.endsWith(protocol::kACK));
}

// Nullopt whenever the interpreter finds no text for this frame and rendered reply.
std::optional<QString> statusTextFor(std::string_view command, QByteArrayView reply)
{
    const std::string frame = protocol::makeFrame(command);
    const QByteArray rxd = monitor::renderTokens(reply).text.toLatin1();
    const std::optional<std::string> text =
        protocol::interpretReply(frame, std::string_view(rxd.constData(), std::size_t(rxd.size())));
    if (!text)
        return std::nullopt;
    return QString::fromStdString(*text);
}

// Example: the bytes space, space, '1', '2', CR render as " _ _ 1 2" and give 12. A space after a
// digit, any other character, or four spaces give nullopt.
std::optional<int> valueField(QByteArrayView reply)
{
    if (reply.size() != kValueReplyLength || !reply.endsWith(protocol::kCR))
        return std::nullopt;
    // The head renders the four characters as " c c c c", a space as "_".
    const QString head = monitor::renderTokens(reply).text.left(qsizetype(protocol::kReplyHeadLength));
    if (head.size() != qsizetype(protocol::kReplyHeadLength))
        return std::nullopt;
    int value = 0;
    bool digits = false;
    for (qsizetype i = 0; i < 4; ++i) {
        const QChar separator = head[2 * i];
        const QChar c = head[2 * i + 1];
        if (separator != u' ')
            return std::nullopt;
        if (c == u'_' && !digits)
            continue; // right-aligned: spaces only in front
        if (c < u'0' || c > u'9')
            return std::nullopt;
        digits = true;
        value = value * 10 + (c.unicode() - u'0');
    }
    return digits ? std::optional<int>(value) : std::nullopt;
}

std::optional<PowerState> readPower(QByteArrayView reply)
{
    const std::optional<QString> text = statusTextFor(query::kPower, reply);
    if (text == u" Power ON")
        return PowerState::On;
    if (text == u" Stand by")
        return PowerState::Standby;
    return std::nullopt;
}

// The interpreter's text only has to exist; the value tells the states apart. The poller turns the
// On given for 0 into Standby.
std::optional<PowerState> readLampStatus(QByteArrayView reply)
{
    // The panel shows every value but 0 as " Stand by"; the fleet tells two of them apart.
    if (!statusTextFor(query::kLampStatus, reply))
        return std::nullopt;
    const std::optional<int> value = valueField(reply);
    if (!value)
        return std::nullopt;
    if (*value == 0)
        return PowerState::On;
    if (*value == kLampStatusCooling)
        return PowerState::Cooling;
    if (*value == kLampStatusWarming)
        return PowerState::Warming;
    return PowerState::Standby;
}

std::optional<int> readCondition(QByteArrayView reply)
{
    // The panel knows the single values only; a sum is read bit by bit.
    return ranged(valueField(reply), 0, kAllConditionBits);
}

std::optional<int> readLampHours(QByteArrayView reply)
{
    return ranged(valueField(reply), 0, 9999);
}

std::optional<int> readLampMinutes(QByteArrayView reply)
{
    return ranged(valueField(reply), 0, 59);
}

std::optional<int> readLampLife(QByteArrayView reply)
{
    return ranged(valueField(reply), 0, 100);
}

// An unnamed text with a readable value field gives Unknown; without one, nullopt.
std::optional<Input> readInput(QByteArrayView reply)
{
    if (!replyComplete(reply))
        return std::nullopt;
    const std::optional<QString> text = statusTextFor(query::kInput, reply);
    if (!text)
        return std::nullopt;
    for (const InputText &row : kInputTexts) {
        if (*text == QLatin1String(row.statusText.data(), qsizetype(row.statusText.size())))
            return row.input;
    }
    // " Error": the unit answered, with an input the panel does not name.
    return valueField(reply) ? std::optional<Input>(Input::Unknown) : std::nullopt;
}

void ReplyTimes::add(double seconds)
{
    // The negated test also catches NaN, which is recorded as 0.
    if (!(seconds >= 0))
        seconds = 0;
    // The first bound not below the time picks the bucket. A time above every bound lands one past
    // the last bound.
    const auto bound = std::lower_bound(kReplyBuckets.begin(), kReplyBuckets.end(), seconds);
    ++buckets[std::size_t(bound - kReplyBuckets.begin())];
    sum += seconds;
    ++count;
    // The ring overwrites its oldest time once full; recentCount stops at the ring's size.
    recent[recentNext] = float(seconds);
    recentNext = quint8((recentNext + 1) % recent.size());
    recentCount = quint8(std::min<std::size_t>(recentCount + 1u, recent.size()));
}

std::optional<double> ReplyTimes::median() const
{
    if (recentCount == 0)
        return std::nullopt;
    // Only the filled slots are sorted, so ring order does not matter. For 0.2, 0.5 and 0.1 the
    // median is 0.2; with a fourth time, 0.3, it is (0.2 + 0.3) / 2 = 0.25.
    std::array<float, std::tuple_size_v<decltype(recent)>> sorted = recent;
    std::sort(sorted.begin(), sorted.begin() + recentCount);
    const int middle = recentCount / 2;
    return recentCount % 2
               ? double(sorted[std::size_t(middle)])
               : (double(sorted[std::size_t(middle) - 1]) + double(sorted[std::size_t(middle)])) / 2;
}

} // namespace orvel::fleet
