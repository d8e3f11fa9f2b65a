#include "fleet/exposition.h"

#include <algorithm>
#include <atomic>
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
    static std::atomic<quint64> makings{0};
    record.labelHead = std::move(head);
    record.labelInfo = std::move(info);
    record.labelsMadeFrom = config;
    record.labelsMaking = ++makings;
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

namespace {

// What the families write of one unit: its samples, their labels beginning with `unit`.
using WriteUnit = void (*)(Exposition &out, const UnitRecord &u, QByteArrayView unit,
                           const RenderContext &context);

bool statusFresh(qint64 atMs, const RenderContext &context)
{
    return isFresh(atMs, context.nowMs, context.poll.status);
}

bool lampFresh(qint64 atMs, const RenderContext &context)
{
    return isFresh(atMs, context.nowMs, context.poll.lamp);
}

void writeUp(Exposition &out, const UnitRecord &u, QByteArrayView unit, const RenderContext &)
{
    out.sample("orvel_up", unit, kEnd, u.up ? 1 : 0);
}

void writeLastSuccess(Exposition &out, const UnitRecord &u, QByteArrayView unit, const RenderContext &)
{
    if (u.lastSuccessWallMs >= 0)
        out.sampleThousandths("orvel_last_success_timestamp_seconds", unit, kEnd, u.lastSuccessWallMs);
}

void writePowerState(Exposition &out, const UnitRecord &u, QByteArrayView unit, const RenderContext &context)
{
    const PowerState current = statusFresh(u.powerAtMs, context) ? u.power : PowerState::Unknown;
    for (std::size_t s = 0; s < kPowerStateNames.size(); ++s)
        out.sample("orvel_power_state", unit, tails().state[s], std::size_t(current) == s ? 1 : 0);
}

void writeCondition(Exposition &out, const UnitRecord &u, QByteArrayView unit, const RenderContext &context)
{
    if (!statusFresh(u.conditionAtMs, context))
        return;
    out.sample("orvel_condition", unit, tails().normal, u.conditionBits == 0 ? 1 : 0);
    for (std::size_t b = 0; b < std::size(kConditionBits); ++b)
        out.sample("orvel_condition", unit, tails().condition[b],
                   (u.conditionBits & kConditionBits[b].value) ? 1 : 0);
}

void writeInput(Exposition &out, const UnitRecord &u, QByteArrayView unit, const RenderContext &context)
{
    if (!lampFresh(u.inputAtMs, context))
        return;
    for (std::size_t n = 0; n < kInputNames.size(); ++n)
        out.sample("orvel_input", unit, tails().input[n], std::size_t(u.input) == n ? 1 : 0);
}

void writeLampUsed(Exposition &out, const UnitRecord &u, QByteArrayView unit, const RenderContext &context)
{
    if (lampFresh(u.lampUsedAtMs, context))
        out.sample("orvel_lamp_used_seconds", unit, kEnd, double(u.lampUsedSeconds));
}

void writeLampLife(Exposition &out, const UnitRecord &u, QByteArrayView unit, const RenderContext &context)
{
    if (lampFresh(u.lampLifeAtMs, context))
        out.sampleHundredths("orvel_lamp_life_remaining_ratio", unit, kEnd, u.lampLifePercent);
}

void writeLampRated(Exposition &out, const UnitRecord &u, QByteArrayView unit, const RenderContext &)
{
    if (u.config.ratedLampHours)
        out.sample("orvel_lamp_rated_seconds", unit, kEnd, *u.config.ratedLampHours * 3600.0);
}

void writeReplyTimes(Exposition &out, const UnitRecord &u, QByteArrayView unit, const RenderContext &)
{
    quint64 cumulative = 0;
    for (std::size_t b = 0; b < kReplyBuckets.size(); ++b) {
        cumulative += u.replies.buckets[b];
        out.sample("orvel_command_duration_seconds_bucket", unit, tails().le[b], double(cumulative));
    }
    out.sample("orvel_command_duration_seconds_bucket", unit, tails().infinity, double(u.replies.count));
    out.sample("orvel_command_duration_seconds_sum", unit, kEnd, u.replies.sum);
    out.sample("orvel_command_duration_seconds_count", unit, kEnd, double(u.replies.count));
}

void writeCommands(Exposition &out, const UnitRecord &u, QByteArrayView unit, const RenderContext &)
{
    out.sample("orvel_commands_total", unit, kEnd, double(u.commands));
}

void writeFailures(Exposition &out, const UnitRecord &u, QByteArrayView unit, const RenderContext &)
{
    for (std::size_t r = 0; r < kFailureNames.size(); ++r)
        out.sample("orvel_command_failures_total", unit, tails().reason[r], double(u.failures[r]));
}

void writeInfo(Exposition &out, const UnitRecord &u, QByteArrayView unit, const RenderContext &)
{
    out.sample("orvel_unit_info", unit, u.labelInfo, 1);
}

// Where each family's entries begin in a unit's key, and the key's end.
namespace keyAt {
constexpr std::size_t kUp = 0;
constexpr std::size_t kLastSuccess = kUp + 1;
constexpr std::size_t kPower = kLastSuccess + 1;  // fresh, state
constexpr std::size_t kCondition = kPower + 2;    // fresh, bits
constexpr std::size_t kInput = kCondition + 2;    // fresh, input
constexpr std::size_t kLampUsed = kInput + 2;     // fresh, seconds
constexpr std::size_t kLampLife = kLampUsed + 2;  // fresh, percent
constexpr std::size_t kLampRated = kLampLife + 2; // configured, hours
constexpr std::size_t kReplies = kLampRated + 2;  // each bucket, sum, count
constexpr std::size_t kCommands = kReplies + std::tuple_size_v<decltype(ReplyTimes::buckets)> + 2;
constexpr std::size_t kFailures = kCommands + 1; // each reason
constexpr std::size_t kLabels = kFailures + kFailureNames.size();
constexpr std::size_t kEnd = kLabels + 1;
} // namespace keyAt
static_assert(keyAt::kEnd == std::tuple_size_v<MetricsCache::Key>);

// Everything a unit's lines are written from at the context's time, entry by entry: the families
// below each name the entries they read, so equal entries, equal lines.
MetricsCache::Key keyOf(const UnitRecord &u, const RenderContext &context)
{
    using namespace keyAt;
    const auto bits = [](double value) {
        qint64 out;
        std::memcpy(&out, &value, sizeof out);
        return out;
    };
    MetricsCache::Key key{};
    key[kUp] = u.up;
    key[kLastSuccess] = u.lastSuccessWallMs;
    key[kPower] = statusFresh(u.powerAtMs, context);
    key[kPower + 1] = qint64(u.power);
    key[kCondition] = statusFresh(u.conditionAtMs, context);
    key[kCondition + 1] = u.conditionBits;
    key[kInput] = lampFresh(u.inputAtMs, context);
    key[kInput + 1] = qint64(u.input);
    key[kLampUsed] = lampFresh(u.lampUsedAtMs, context);
    key[kLampUsed + 1] = u.lampUsedSeconds;
    key[kLampLife] = lampFresh(u.lampLifeAtMs, context);
    key[kLampLife + 1] = u.lampLifePercent;
    key[kLampRated] = u.config.ratedLampHours.has_value();
    key[kLampRated + 1] = bits(u.config.ratedLampHours.value_or(0));
    std::size_t n = kReplies;
    for (const quint64 b : u.replies.buckets)
        key[n++] = qint64(b);
    key[n++] = bits(u.replies.sum);
    key[n++] = qint64(u.replies.count);
    key[kCommands] = qint64(u.commands);
    for (std::size_t r = 0; r < kFailureNames.size(); ++r)
        key[kFailures + r] = qint64(u.failures[r]);
    key[kLabels] = qint64(u.labelsMaking); // every line begins with the unit's label
    return key;
}

// The families written unit by unit, in the order of the text, with the entries of the key each
// one's lines are written from.
struct UnitFamily
{
    std::string_view name, type, help;
    WriteUnit write;
    std::size_t keyFrom, keyTo;
};
constexpr UnitFamily kUnitFamilies[] = {
    {"orvel_up", "gauge", "Whether the unit answered its last poll (1) or not (0).", writeUp, keyAt::kUp,
     keyAt::kLastSuccess},
    {"orvel_last_success_timestamp_seconds", "gauge",
     "When the unit last answered, in seconds since the epoch.", writeLastSuccess, keyAt::kLastSuccess,
     keyAt::kPower},
    {"orvel_power_state", "gauge",
     "The unit's power state: 1 on the current state; unknown while no recent answer says.", writePowerState,
     keyAt::kPower, keyAt::kCondition},
    {"orvel_condition", "gauge",
     "The unit's condition, decoded bit by bit from its condition value: 1 where it holds.", writeCondition,
     keyAt::kCondition, keyAt::kInput},
    {"orvel_input", "gauge", "The unit's selected input: 1 on the current one.", writeInput, keyAt::kInput,
     keyAt::kLampUsed},
    {"orvel_lamp_used_seconds", "gauge", "Lamp usage time reported by the unit, in seconds.", writeLampUsed,
     keyAt::kLampUsed, keyAt::kLampLife},
    {"orvel_lamp_life_remaining_ratio", "gauge", "Lamp life remaining reported by the unit, 0 to 1.",
     writeLampLife, keyAt::kLampLife, keyAt::kLampRated},
    {"orvel_lamp_rated_seconds", "gauge", "The lamp's rated life from the configuration, in seconds.",
     writeLampRated, keyAt::kLampRated, keyAt::kReplies},
    {"orvel_command_duration_seconds", "histogram",
     "Time from a query's frame to the end of its reply, in seconds.", writeReplyTimes, keyAt::kReplies,
     keyAt::kCommands},
    {"orvel_commands_total", "counter", "Query frames sent to the unit.", writeCommands, keyAt::kCommands,
     keyAt::kFailures},
    {"orvel_command_failures_total", "counter",
     "Failed queries and opens, by reason: timeout, garbled, refused, connect, line_busy.", writeFailures,
     keyAt::kFailures, keyAt::kLabels},
    {"orvel_unit_info", "gauge", "The unit's place and port from the configuration; always 1.", writeInfo,
     keyAt::kLabels, keyAt::kEnd},
};
// The families' entries follow one another and cover the key.
constexpr bool familiesCoverTheKey()
{
    std::size_t next = 0;
    for (const UnitFamily &family : kUnitFamilies) {
        if (family.keyFrom != next || family.keyTo <= family.keyFrom)
            return false;
        next = family.keyTo;
    }
    return next == keyAt::kEnd;
}
static_assert(familiesCoverTheKey());
static_assert(std::size(kUnitFamilies) == MetricsCache::kFamilies);

void writeFamily(Exposition &out, const UnitFamily &family)
{
    out.family(family.name, family.type, family.help);
}

void writeBuildInfo(Exposition &out, const RenderContext &context)
{
    if (!context.buildInfo)
        return;
    out.family("orvel_build_info", "gauge", "The exporter's version; always 1.");
    const QByteArray version = context.version.toUtf8();
    out.sample("orvel_build_info", {{"version", version}}, 1);
}

// The families' HELP and TYPE lines, and the build info, come to about this.
constexpr qsizetype kFamiliesText = 4096;

} // namespace

QByteArray renderMetrics(const std::vector<const UnitRecord *> &units, const RenderContext &context)
{
    Exposition out;
    // About 2.5 KB a unit: grown once rather than step by step.
    out.reserve(kFamiliesText + qsizetype(units.size()) * 2600);
    for (const UnitRecord *u : units)
        makeLabelTexts(*u);
    for (const UnitFamily &family : kUnitFamilies) {
        writeFamily(out, family);
        for (const UnitRecord *u : units)
            family.write(out, *u, u->labelHead, context);
    }
    writeBuildInfo(out, context);
    return out.take();
}

void MetricsCache::clear()
{
    m_units.clear();
    m_lines.clear();
}

namespace {

// The length of the first line with its line feed (every sample ends with one).
qsizetype lineEnd(QByteArrayView lines)
{
    const qsizetype feed = lines.indexOf('\n');
    return feed < 0 ? lines.size() : feed + 1;
}

// A family's lines without the family's name each begins with (the histogram's suffixes stay): half
// of a unit's text is the names. Label values never hold a line feed; the format escapes it.
quint32 appendWithoutNames(Exposition &out, QByteArrayView lines, std::string_view name)
{
    const qsizetype skip = qsizetype(name.size());
    quint32 count = 0;
    while (!lines.isEmpty()) {
        const qsizetype end = lineEnd(lines);
        Q_ASSERT(end > skip && lines.startsWith(QByteArrayView(name.data(), skip)));
        out.raw(lines.sliced(std::min(skip, end), end - std::min(skip, end)));
        lines = lines.sliced(end);
        ++count;
    }
    return count;
}

} // namespace

void MetricsCache::update(const std::vector<const UnitRecord *> &units, const RenderContext &context)
{
    if (m_units != units) {
        clear();
        m_units = units;
        m_lines.resize(units.size());
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        const UnitRecord &u = *units[i];
        makeLabelTexts(u);
        Lines &lines = m_lines[i];
        const Key key = keyOf(u, context);
        const bool written = !lines.text.isEmpty();
        if (written && key == lines.key)
            continue;
        // The families whose entries are as they were are copied; the others are written anew.
        const bool sameLabels = written && key[keyAt::kLabels] == lines.key[keyAt::kLabels];
        const std::array<quint32, kFamilies + 1> was = lines.at;
        m_scratch.rewind();
        for (std::size_t f = 0; f < kFamilies; ++f) {
            const UnitFamily &family = kUnitFamilies[f];
            lines.at[f] = quint32(m_scratch.size());
            if (sameLabels && std::equal(key.begin() + family.keyFrom, key.begin() + family.keyTo,
                                         lines.key.begin() + family.keyFrom)) {
                m_scratch.raw(QByteArrayView(lines.text).sliced(was[f], was[f + 1] - was[f]));
            } else {
                m_family.rewind();
                family.write(m_family, u, u.labelHead, context);
                lines.count[f] = quint16(appendWithoutNames(m_scratch, m_family.written(), family.name));
            }
        }
        // A unit's lines are a few kilobytes, far short of what the offsets count.
        lines.at[kFamilies] = quint32(m_scratch.size());
        // Into the unit's own block where it has room, as it mostly has: a reply seldom changes the
        // length by much. A block is made anew with a little room, never doubled, which would
        // cost a kilobyte a unit.
        const QByteArrayView text = m_scratch.written();
        if (text.size() > lines.text.capacity() || !lines.text.isDetached()) {
            lines.text = QByteArray();
            lines.text.reserve(text.size() + kRoomToGrow);
        }
        lines.text.resize(text.size());
        std::memcpy(lines.text.data(), text.data(), std::size_t(text.size()));
        lines.key = key;
    }
}

QByteArray MetricsCache::render(const std::vector<const UnitRecord *> &units, const RenderContext &context)
{
    update(units, context);
    // The kept lines with their names put back.
    qsizetype bytes = kFamiliesText;
    for (const Lines &lines : m_lines) {
        bytes += lines.text.size();
        for (std::size_t f = 0; f < kFamilies; ++f)
            bytes += lines.count[f] * qsizetype(kUnitFamilies[f].name.size());
    }
    Exposition out;
    out.reserve(bytes);
    for (std::size_t f = 0; f < kFamilies; ++f) {
        const UnitFamily &family = kUnitFamilies[f];
        writeFamily(out, family);
        for (const Lines &lines : m_lines) {
            QByteArrayView rest =
                QByteArrayView(lines.text).sliced(lines.at[f], lines.at[f + 1] - lines.at[f]);
            while (!rest.isEmpty()) {
                const qsizetype end = lineEnd(rest);
                out.raw(family.name);
                out.raw(rest.first(end));
                rest = rest.sliced(end);
            }
        }
    }
    writeBuildInfo(out, context);
    return out.take();
}

} // namespace orvel::fleet
