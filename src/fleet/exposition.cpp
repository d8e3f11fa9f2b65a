#include "fleet/exposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace orvel::fleet {

namespace {

QByteArrayView label(std::string_view text)
{
    return QByteArrayView(text.data(), qsizetype(text.size()));
}

// The texts of one unit's labels, converted once per rendering.
struct UnitTexts
{
    explicit UnitTexts(const UnitConfig &config)
        : id(config.id.toUtf8()), building(config.building.toUtf8()), room(config.room.toUtf8()),
          port(config.port.toUtf8())
    {
    }
    QByteArray id, building, room, port;
};

// The bucket bounds as the le label writes them.
const std::array<QByteArray, kReplyBuckets.size()> &bucketBounds()
{
    static const std::array<QByteArray, kReplyBuckets.size()> bounds = [] {
        std::array<QByteArray, kReplyBuckets.size()> out;
        for (std::size_t b = 0; b < kReplyBuckets.size(); ++b)
            out[b] = formatSampleValue(kReplyBuckets[b]);
        return out;
    }();
    return bounds;
}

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

void Exposition::family(std::string_view name, std::string_view type, std::string_view help)
{
    m_text.append("# HELP ").append(name.data(), qsizetype(name.size())).append(' ');
    // HELP text escapes backslash and line feed.
    for (const char c : help) {
        if (c == '\\')
            m_text += "\\\\";
        else if (c == '\n')
            m_text += "\\n";
        else
            m_text += c;
    }
    m_text.append("\n# TYPE ").append(name.data(), qsizetype(name.size())).append(' ');
    m_text.append(type.data(), qsizetype(type.size())).append('\n');
}

void Exposition::sample(std::string_view name, std::initializer_list<Label> labels, double value)
{
    m_text.append(name.data(), qsizetype(name.size()));
    if (labels.size() > 0) {
        m_text += '{';
        bool first = true;
        for (const Label &l : labels) {
            if (!first)
                m_text += ',';
            first = false;
            m_text.append(l.name.data(), qsizetype(l.name.size())).append("=\"");
            appendEscapedLabelValue(m_text, l.value);
            m_text += '"';
        }
        m_text += '}';
    }
    char text[32];
    m_text.append(' ').append(text, writeSampleValue(value, text)).append('\n');
}

QByteArray renderMetrics(const std::vector<const UnitRecord *> &units, const RenderContext &context)
{
    Exposition out;
    // About 2.5 KB a unit: grown once rather than step by step.
    out.reserve(4096 + qsizetype(units.size()) * 2600);
    std::vector<UnitTexts> texts;
    texts.reserve(units.size());
    for (const UnitRecord *u : units)
        texts.emplace_back(u->config);
    const qint64 now = context.nowMs;
    const auto statusFresh = [&](qint64 at) { return isFresh(at, now, context.poll.status); };
    const auto lampFresh = [&](qint64 at) { return isFresh(at, now, context.poll.lamp); };
    // Every family's samples, unit by unit.
    const auto eachUnit = [&](auto &&write) {
        for (std::size_t i = 0; i < units.size(); ++i)
            write(*units[i], QByteArrayView(texts[i].id));
    };

    out.family("orvel_up", "gauge", "Whether the unit answered its last poll (1) or not (0).");
    eachUnit([&](const UnitRecord &u, QByteArrayView id) {
        out.sample("orvel_up", {{"unit", id}}, u.up ? 1 : 0);
    });

    out.family("orvel_last_success_timestamp_seconds", "gauge",
               "When the unit last answered, in seconds since the epoch.");
    eachUnit([&](const UnitRecord &u, QByteArrayView id) {
        if (u.lastSuccessWallMs >= 0)
            out.sample("orvel_last_success_timestamp_seconds", {{"unit", id}},
                       double(u.lastSuccessWallMs) / 1000.0);
    });

    out.family("orvel_power_state", "gauge",
               "The unit's power state: 1 on the current state; unknown while no recent answer says.");
    eachUnit([&](const UnitRecord &u, QByteArrayView id) {
        const PowerState current = statusFresh(u.powerAtMs) ? u.power : PowerState::Unknown;
        for (std::size_t s = 0; s < kPowerStateNames.size(); ++s)
            out.sample("orvel_power_state", {{"unit", id}, {"state", label(kPowerStateNames[s])}},
                       std::size_t(current) == s ? 1 : 0);
    });

    out.family("orvel_condition", "gauge",
               "The unit's condition, decoded bit by bit from its condition value: 1 where it holds.");
    eachUnit([&](const UnitRecord &u, QByteArrayView id) {
        if (!statusFresh(u.conditionAtMs))
            return;
        out.sample("orvel_condition", {{"unit", id}, {"condition", label(kNormalCondition)}},
                   u.conditionBits == 0 ? 1 : 0);
        for (const ConditionBit &bit : kConditionBits)
            out.sample("orvel_condition", {{"unit", id}, {"condition", label(bit.label)}},
                       (u.conditionBits & bit.value) ? 1 : 0);
    });

    out.family("orvel_input", "gauge", "The unit's selected input: 1 on the current one.");
    eachUnit([&](const UnitRecord &u, QByteArrayView id) {
        if (!lampFresh(u.inputAtMs))
            return;
        for (std::size_t n = 0; n < kInputNames.size(); ++n)
            out.sample("orvel_input", {{"unit", id}, {"input", label(kInputNames[n])}},
                       std::size_t(u.input) == n ? 1 : 0);
    });

    out.family("orvel_lamp_used_seconds", "gauge", "Lamp usage time reported by the unit, in seconds.");
    eachUnit([&](const UnitRecord &u, QByteArrayView id) {
        if (lampFresh(u.lampUsedAtMs))
            out.sample("orvel_lamp_used_seconds", {{"unit", id}}, double(u.lampUsedSeconds));
    });

    out.family("orvel_lamp_life_remaining_ratio", "gauge",
               "Lamp life remaining reported by the unit, 0 to 1.");
    eachUnit([&](const UnitRecord &u, QByteArrayView id) {
        if (lampFresh(u.lampLifeAtMs))
            out.sample("orvel_lamp_life_remaining_ratio", {{"unit", id}}, u.lampLifePercent / 100.0);
    });

    out.family("orvel_lamp_rated_seconds", "gauge",
               "The lamp's rated life from the configuration, in seconds.");
    eachUnit([&](const UnitRecord &u, QByteArrayView id) {
        if (u.config.ratedLampHours)
            out.sample("orvel_lamp_rated_seconds", {{"unit", id}}, *u.config.ratedLampHours * 3600.0);
    });

    out.family("orvel_command_duration_seconds", "histogram",
               "Time from a query's frame to the end of its reply, in seconds.");
    eachUnit([&](const UnitRecord &u, QByteArrayView id) {
        quint64 cumulative = 0;
        for (std::size_t b = 0; b < kReplyBuckets.size(); ++b) {
            cumulative += u.replies.buckets[b];
            out.sample("orvel_command_duration_seconds_bucket", {{"unit", id}, {"le", bucketBounds()[b]}},
                       double(cumulative));
        }
        out.sample("orvel_command_duration_seconds_bucket", {{"unit", id}, {"le", "+Inf"}},
                   double(u.replies.count));
        out.sample("orvel_command_duration_seconds_sum", {{"unit", id}}, u.replies.sum);
        out.sample("orvel_command_duration_seconds_count", {{"unit", id}}, double(u.replies.count));
    });

    out.family("orvel_commands_total", "counter", "Query frames sent to the unit.");
    eachUnit([&](const UnitRecord &u, QByteArrayView id) {
        out.sample("orvel_commands_total", {{"unit", id}}, double(u.commands));
    });

    out.family("orvel_command_failures_total", "counter",
               "Failed queries and opens, by reason: timeout, garbled, refused, connect, line_busy.");
    eachUnit([&](const UnitRecord &u, QByteArrayView id) {
        for (std::size_t r = 0; r < kFailureNames.size(); ++r)
            out.sample("orvel_command_failures_total", {{"unit", id}, {"reason", label(kFailureNames[r])}},
                       double(u.failures[r]));
    });

    out.family("orvel_unit_info", "gauge", "The unit's place and port from the configuration; always 1.");
    for (std::size_t i = 0; i < units.size(); ++i)
        out.sample("orvel_unit_info",
                   {{"unit", texts[i].id},
                    {"building", texts[i].building},
                    {"room", texts[i].room},
                    {"port", texts[i].port}},
                   1);

    if (context.buildInfo) {
        out.family("orvel_build_info", "gauge", "The exporter's version; always 1.");
        const QByteArray version = context.version.toUtf8();
        out.sample("orvel_build_info", {{"version", version}}, 1);
    }
    return out.take();
}

} // namespace orvel::fleet
