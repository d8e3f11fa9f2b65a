#pragma once

#include "fleet/config.h"
#include "fleet/readings.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

// The Prometheus text format (version 0.0.4), rendered from the fleet's records.
namespace orvel::fleet {

inline constexpr auto kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// A label value as the format writes it: backslash, double quote and line feed escaped.
QByteArray escapeLabelValue(QStringView value);
void appendEscapedLabelValue(QByteArray &out, QByteArrayView utf8);
// A sample value: whole numbers without a fraction, NaN and infinities by the format's names.
QByteArray formatSampleValue(double value);

// Writes families one after another; each family's HELP and TYPE come once, before its samples.
// The text is written straight into its buffer, which grows by doubling: a scrape of 500 units
// writes some 30,000 samples.
class Exposition
{
public:
    Exposition() = default;
    Q_DISABLE_COPY_MOVE(Exposition) // it points into its own buffer

    struct Label
    {
        std::string_view name;
        QByteArrayView value; // UTF-8, not yet escaped
    };

    void family(std::string_view name, std::string_view type, std::string_view help);
    // `name` is the family's name or that with a suffix (_bucket, _sum, _count).
    void sample(std::string_view name, std::initializer_list<Label> labels, double value);
    // A sample whose labels are written already, escaped, braces and all: `head` is the labels
    // every sample of a unit shares (`{unit="b12-101"`), `tail` the rest (`,state="on"}` or `}`).
    void sample(std::string_view name, QByteArrayView head, QByteArrayView tail, double value);
    // The same for the value count/1000 or count/100, written as the double would be, faster.
    void sampleThousandths(std::string_view name, QByteArrayView head, QByteArrayView tail,
                           qint64 thousandths);
    void sampleHundredths(std::string_view name, QByteArrayView head, QByteArrayView tail, qint64 hundredths);
    // Text already in the format, as an earlier rendering wrote it.
    void raw(QByteArrayView text) { put(text); }
    qsizetype size() const { return m_size; }
    QByteArrayView written() const { return QByteArrayView(m_data, m_size); }
    // Starts again at the beginning, the room kept.
    void rewind() { m_size = 0; }
    void reserve(qsizetype bytes);
    QByteArray take();

private:
    void put(const char *bytes, qsizetype size)
    {
        if (size <= 0)
            return; // an empty view may carry no pointer at all, which memcpy must not be given
        if (m_size + size > m_room)
            grow(size);
        std::memcpy(m_data + m_size, bytes, std::size_t(size));
        m_size += size;
    }
    void put(std::string_view text) { put(text.data(), qsizetype(text.size())); }
    void put(QByteArrayView text) { put(text.data(), text.size()); }
    void put(char c) { put(&c, 1); }
    template <std::size_t N> void put(const char (&text)[N]) { put(text, qsizetype(N - 1)); }
    void putValue(double value);
    void putFraction(std::string_view name, QByteArrayView head, QByteArrayView tail, qint64 count,
                     qint64 unit);
    void grow(qsizetype more);

    QByteArray m_text; // m_size bytes written, the rest (to m_room) room to write in
    char *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_room = 0;
};

struct RenderContext
{
    qint64 nowMs = 0; // the fleet's monotonic clock, as the records' times
    PollSettings poll;
    QString version;
    bool buildInfo = true; // the exporter's own series; /probe leaves it out
};

QByteArray renderMetrics(const std::vector<const UnitRecord *> &units, const RenderContext &context);

// Keeps each unit's lines of /metrics between scrapes, so that a scrape copies them rather than
// writes 30,000 samples while the client waits. A unit's lines of a family are written anew once
// what they are written from has changed: a reply changes its reply times and last answer, a frame
// its command count, a poll interval's end the freshness of a reading. Some 2 KB a unit.
class MetricsCache
{
public:
    MetricsCache() = default;
    Q_DISABLE_COPY_MOVE(MetricsCache)

    // Brings every unit's lines up to date with its record at the context's time.
    void update(const std::vector<const UnitRecord *> &units, const RenderContext &context);
    // The text of /metrics, byte for byte what renderMetrics writes, the lines brought up to date
    // first at the context's time.
    QByteArray render(const std::vector<const UnitRecord *> &units, const RenderContext &context);
    // Forgets every unit's lines (the units are no longer those of the last update).
    void clear();

    // Everything a unit's lines are written from: each reading with whether it is fresh (14
    // entries), each reply-time bucket with their sum and count, the commands, each failure reason,
    // and which making of the unit's labels.
    using Key = std::array<qint64, 14 + std::tuple_size_v<decltype(ReplyTimes::buckets)> + 2 + 1 +
                                       kFailureNames.size() + 1>;
    static constexpr std::size_t kFamilies = 12;

private:
    // A unit's lines, family after family, each without the family's name it begins with.
    struct Lines
    {
        Key key{};
        QByteArray text;                         // empty: none written yet
        std::array<quint32, kFamilies + 1> at{}; // where each family's lines begin, and the end
        std::array<quint16, kFamilies> count{};  // each family's lines
    };
    // Room a unit's block is made with, for its numbers to grow in.
    static constexpr qsizetype kRoomToGrow = 32;

    std::vector<const UnitRecord *> m_units;
    std::vector<Lines> m_lines; // in the order of m_units
    Exposition m_scratch;       // a unit's lines as they are made anew
    Exposition m_family;        // a family's lines of a unit as they are written
};

} // namespace orvel::fleet
