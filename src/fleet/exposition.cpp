#include "fleet/exposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

namespace orvel::fleet {

namespace {

// The labels of one unit's samples, escaped once rather than once per sample: `{unit="ID"` that
// every sample begins with, and the rest of its info series. Kept in the record between scrapes.
void makeLabelTexts(const UnitRecord &record)
{
    const UnitConfig &config = record.config;
    if (!record.labelHead.isEmpty() && record.labelsMadeFrom == config)
        return;
    QByteArray head = "{unit=\"";
    appendEscapedLabelValue(head, config.id.toUtf8());
    head += '"';
    QByteArray info = ",building=\"";
    appendEscapedLabelValue(info, config.building.toUtf8());
    info += "\",room=\"";
    appendEscapedLabelValue(info, config.room.toUtf8());
    info += "\",port=\"";
    appendEscapedLabelValue(info, config.port.toUtf8());
    info += "\"}";
    record.labelHead = std::move(head);
    record.labelInfo = std::move(info);
    record.labelsMadeFrom = config;
}

// The end of a label set with one more label: `,state="on"}`.
QByteArray labelTail(std::string_view name, std::string_view value)
{
    QByteArray out = ",";
    out.append(name.data(), qsizetype(name.size())).append("=\"");
    appendEscapedLabelValue(out, QByteArrayView(value.data(), qsizetype(value.size())));
    out += "\"}";
    return out;
}

template <std::size_t N>
std::array<QByteArray, N> labelTails(std::string_view name, const std::array<std::string_view, N> &values)
{
    std::array<QByteArray, N> out;
    for (std::size_t i = 0; i < N; ++i)
        out[i] = labelTail(name, values[i]);
    return out;
}

// The label tails of the families whose extra label takes its values from a table.
struct Tails
{
    std::array<QByteArray, kPowerStateNames.size()> state = labelTails("state", kPowerStateNames);
    QByteArray normal = labelTail("condition", kNormalCondition);
    std::array<QByteArray, std::size(kConditionBits)> condition = [] {
        std::array<QByteArray, std::size(kConditionBits)> out;
        for (std::size_t b = 0; b < out.size(); ++b)
            out[b] = labelTail("condition", kConditionBits[b].label);
        return out;
    }();
    std::array<QByteArray, kInputNames.size()> input = labelTails("input", kInputNames);
    // The bucket bounds as the le label writes them, and +Inf.
    std::array<QByteArray, kReplyBuckets.size()> le = [] {
        std::array<QByteArray, kReplyBuckets.size()> out;
        for (std::size_t b = 0; b < out.size(); ++b)
            out[b] = labelTail("le", formatSampleValue(kReplyBuckets[b]).toStdString());
        return out;
    }();
    QByteArray infinity = labelTail("le", "+Inf");
    std::array<QByteArray, kFailureNames.size()> reason = labelTails("reason", kFailureNames);
};

const Tails &tails()
{
    static const Tails t;
    return t;
}

constexpr QByteArrayView kEnd = "}";

} // namespace

void appendEscapedLabelValue(QByteArray &out, QByteArrayView utf8)
{
    // Most values need nothing escaped: appended whole.
    const auto special = [](char c) { return c == '\\' || c == '"' || c == '\n'; };
    if (std::none_of(utf8.begin(), utf8.end(), special)) {
        out.append(utf8);
        return;
    }
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

QByteArray escapeLabelValue(QStringView value)
{
    QByteArray out;
    appendEscapedLabelValue(out, value.toUtf8());
    return out;
}

namespace {

// Writes the value into `text` (at least 32 characters) and returns its length.
qsizetype writeSampleValue(double value, char *text)
{
    if (std::isnan(value))
        return std::strlen(std::strcpy(text, "NaN"));
    if (std::isinf(value))
        return std::strlen(std::strcpy(text, value > 0 ? "+Inf" : "-Inf"));
    // Counts and flags, most of what is written, as whole numbers.
    if (value == std::floor(value) && std::fabs(value) < 9.0e15) {
        const std::to_chars_result end = std::to_chars(text, text + 32, static_cast<long long>(value));
        return qsizetype(end.ptr - text);
    }
    // The shortest text that reads back as the same number: 0.025, not 0.025000000000000001.
    const std::to_chars_result end = std::to_chars(text, text + 32, value);
    return qsizetype(end.ptr - text);
}

} // namespace

QByteArray formatSampleValue(double value)
{
    char text[32];
    return QByteArray(text, writeSampleValue(value, text));
}

void Exposition::reserve(qsizetype bytes)
{
    if (bytes > m_room) {
        m_text.resize(bytes);
        m_data = m_text.data();
        m_room = m_text.size();
    }
}

void Exposition::grow(qsizetype more)
{
    reserve(std::max<qsizetype>(2 * m_room, m_size + more + 4096));
}

QByteArray Exposition::take()
{
    m_text.truncate(m_size);
    m_data = nullptr;
    m_size = m_room = 0;
    return std::move(m_text);
}

void Exposition::sampleThousandths(std::string_view name, QByteArrayView head, QByteArrayView tail,
                                   qint64 thousandths)
{
    putFraction(name, head, tail, thousandths, 1000);
}

void Exposition::sampleHundredths(std::string_view name, QByteArrayView head, QByteArrayView tail,
                                  qint64 hundredths)
{
    putFraction(name, head, tail, hundredths, 100);
}

void Exposition::putFraction(std::string_view name, QByteArrayView head, QByteArrayView tail, qint64 count,
                             qint64 unit)
{
    // Written with whole numbers what the double count/unit would give, the shortest text that reads
    // back as it ("1700000000.12", "0.5", "1"), without the double's general conversion; beyond a
    // double's exact range of such fractions, through the double.
    if (count < 0 || count > (qint64(1) << 40)) {
        sample(name, head, tail, double(count) / double(unit));
        return;
    }
    put(name);
    put(head);
    put(tail);
    put(' ');
    char text[32];
    const std::to_chars_result whole = std::to_chars(text, text + sizeof text, count / unit);
    char *end = whole.ptr;
    qint64 fraction = count % unit;
    if (fraction != 0) {
        *end++ = '.';
        for (qint64 place = unit / 10; place > 0 && fraction != 0; place /= 10) {
            *end++ = char('0' + fraction / place);
            fraction %= place;
        }
    }
    put(text, qsizetype(end - text));
    put('\n');
}

void Exposition::putValue(double value)
{
    char text[32];
    put(text, writeSampleValue(value, text));
}

void Exposition::family(std::string_view name, std::string_view type, std::string_view help)
{
    put("# HELP ");
    put(name);
    put(' ');
    // HELP text escapes backslash and line feed.
    for (const char c : help) {
        if (c == '\\')
            put("\\\\");
        else if (c == '\n')
            put("\\n");
        else
            put(c);
    }
    put("\n# TYPE ");
    put(name);
    put(' ');
    put(type);
    put('\n');
}

void Exposition::sample(std::string_view name, std::initializer_list<Label> labels, double value)
{
    QByteArray written;
    if (labels.size() > 0) {
        written += '{';
        bool first = true;
        for (const Label &l : labels) {
            if (!first)
                written += ',';
            first = false;
            written.append(l.name.data(), qsizetype(l.name.size())).append("=\"");
            appendEscapedLabelValue(written, l.value);
            written += '"';
        }
        written += '}';
    }
    sample(name, written, {}, value);
}

void Exposition::sample(std::string_view name, QByteArrayView head, QByteArrayView tail, double value)
{
    put(name);
    put(head);
    put(tail);
    put(' ');
    putValue(value);
    put('\n');
}

QByteArray renderMetrics(const std::vector<const UnitRecord *> &units, const RenderContext &context)
{
    Exposition out;
    // About 2.5 KB a unit: grown once rather than step by step.
    out.reserve(4096 + qsizetype(units.size()) * 2600);
    for (const UnitRecord *u : units)
        makeLabelTexts(*u);
    const Tails &t = tails();
    const qint64 now = context.nowMs;
    const auto statusFresh = [&](qint64 at) { return isFresh(at, now, context.poll.status); };
    const auto lampFresh = [&](qint64 at) { return isFresh(at, now, context.poll.lamp); };
    // Every family's samples, unit by unit.
    const auto eachUnit = [&](auto &&write) {
        for (std::size_t i = 0; i < units.size(); ++i)
            write(*units[i], QByteArrayView(units[i]->labelHead));
    };

    out.family("orvel_up", "gauge", "Whether the unit answered its last poll (1) or not (0).");
    eachUnit(
        [&](const UnitRecord &u, QByteArrayView unit) { out.sample("orvel_up", unit, kEnd, u.up ? 1 : 0); });

    out.family("orvel_last_success_timestamp_seconds", "gauge",
               "When the unit last answered, in seconds since the epoch.");
    eachUnit([&](const UnitRecord &u, QByteArrayView unit) {
        if (u.lastSuccessWallMs >= 0)
            out.sampleThousandths("orvel_last_success_timestamp_seconds", unit, kEnd, u.lastSuccessWallMs);
    });

    out.family("orvel_power_state", "gauge",
               "The unit's power state: 1 on the current state; unknown while no recent answer says.");
    eachUnit([&](const UnitRecord &u, QByteArrayView unit) {
        const PowerState current = statusFresh(u.powerAtMs) ? u.power : PowerState::Unknown;
        for (std::size_t s = 0; s < kPowerStateNames.size(); ++s)
            out.sample("orvel_power_state", unit, t.state[s], std::size_t(current) == s ? 1 : 0);
    });

    out.family("orvel_condition", "gauge",
               "The unit's condition, decoded bit by bit from its condition value: 1 where it holds.");
    eachUnit([&](const UnitRecord &u, QByteArrayView unit) {
        if (!statusFresh(u.conditionAtMs))
            return;
        out.sample("orvel_condition", unit, t.normal, u.conditionBits == 0 ? 1 : 0);
        for (std::size_t b = 0; b < std::size(kConditionBits); ++b)
            out.sample("orvel_condition", unit, t.condition[b],
                       (u.conditionBits & kConditionBits[b].value) ? 1 : 0);
    });

    out.family("orvel_input", "gauge", "The unit's selected input: 1 on the current one.");
    eachUnit([&](const UnitRecord &u, QByteArrayView unit) {
        if (!lampFresh(u.inputAtMs))
            return;
        for (std::size_t n = 0; n < kInputNames.size(); ++n)
            out.sample("orvel_input", unit, t.input[n], std::size_t(u.input) == n ? 1 : 0);
    });

    out.family("orvel_lamp_used_seconds", "gauge", "Lamp usage time reported by the unit, in seconds.");
    eachUnit([&](const UnitRecord &u, QByteArrayView unit) {
        if (lampFresh(u.lampUsedAtMs))
            out.sample("orvel_lamp_used_seconds", unit, kEnd, double(u.lampUsedSeconds));
    });

    out.family("orvel_lamp_life_remaining_ratio", "gauge",
               "Lamp life remaining reported by the unit, 0 to 1.");
    eachUnit([&](const UnitRecord &u, QByteArrayView unit) {
        if (lampFresh(u.lampLifeAtMs))
            out.sampleHundredths("orvel_lamp_life_remaining_ratio", unit, kEnd, u.lampLifePercent);
    });

    out.family("orvel_lamp_rated_seconds", "gauge",
               "The lamp's rated life from the configuration, in seconds.");
    eachUnit([&](const UnitRecord &u, QByteArrayView unit) {
        if (u.config.ratedLampHours)
            out.sample("orvel_lamp_rated_seconds", unit, kEnd, *u.config.ratedLampHours * 3600.0);
    });

    out.family("orvel_command_duration_seconds", "histogram",
               "Time from a query's frame to the end of its reply, in seconds.");
    eachUnit([&](const UnitRecord &u, QByteArrayView unit) {
        quint64 cumulative = 0;
        for (std::size_t b = 0; b < kReplyBuckets.size(); ++b) {
            cumulative += u.replies.buckets[b];
            out.sample("orvel_command_duration_seconds_bucket", unit, t.le[b], double(cumulative));
        }
        out.sample("orvel_command_duration_seconds_bucket", unit, t.infinity, double(u.replies.count));
        out.sample("orvel_command_duration_seconds_sum", unit, kEnd, u.replies.sum);
        out.sample("orvel_command_duration_seconds_count", unit, kEnd, double(u.replies.count));
    });

    out.family("orvel_commands_total", "counter", "Query frames sent to the unit.");
    eachUnit([&](const UnitRecord &u, QByteArrayView unit) {
        out.sample("orvel_commands_total", unit, kEnd, double(u.commands));
    });

    out.family("orvel_command_failures_total", "counter",
               "Failed queries and opens, by reason: timeout, garbled, refused, connect, line_busy.");
    eachUnit([&](const UnitRecord &u, QByteArrayView unit) {
        for (std::size_t r = 0; r < kFailureNames.size(); ++r)
            out.sample("orvel_command_failures_total", unit, t.reason[r], double(u.failures[r]));
    });

    out.family("orvel_unit_info", "gauge", "The unit's place and port from the configuration; always 1.");
    for (const UnitRecord *u : units)
        out.sample("orvel_unit_info", u->labelHead, u->labelInfo, 1);

    if (context.buildInfo) {
        out.family("orvel_build_info", "gauge", "The exporter's version; always 1.");
        const QByteArray version = context.version.toUtf8();
        out.sample("orvel_build_info", {{"version", version}}, 1);
    }
    return out.take();
}

} // namespace orvel::fleet
