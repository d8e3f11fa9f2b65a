#pragma once

#include "fleet/config.h"
#include "fleet/readings.h"

#include <QByteArray>
#include <QString>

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

} // namespace orvel::fleet
