#pragma once

#include "fleet/config.h"
#include "fleet/readings.h"

#include <QByteArray>
#include <QString>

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
    void reserve(qsizetype bytes) { m_text.reserve(bytes); }
    QByteArray take() { return std::move(m_text); }

private:
    QByteArray m_text;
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
