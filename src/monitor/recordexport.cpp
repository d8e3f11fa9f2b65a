/*
 * Turns traffic record entries into lines of comma-separated or tab-separated text, with a header
 * and line end to match each format. exportLine writes the fields in its header's order, drawing
 * on the shared field helpers (timeText, tokensText, hexText, cleanField and the like). CSV text
 * fields pass through csvText, while figures this code writes itself go in as they are.
 */
#include "monitor/recordexport.h"

#include "monitor/trafficrecord.h"

#include <QStringList>

namespace orvel::monitor {

namespace {

// steadyNs differences are in nanoseconds: 4095000000 ns divided by this gives "4095.0".
constexpr double kNsPerMs = 1e6;

// CSV has ten columns against the text's nine because it splits the reply's first and end times
// into two figures. Both lists must match exportLine's field order.
constexpr const char *kCsvHeader[] = {
    "time", "since_previous_ms", "source",       "direction", "code", "tokens",
    "hex",  "reply_first_ms",    "reply_end_ms", "status",
};

constexpr const char *kTextHeader[] = {
    "Time", "Since previous", "Source", "Direction", "Code", "Tokens", "Hex", "Reply first/end", "Status",
};

// What a spreadsheet reads as the start of a formula; TAB and CR never survive the cleaning.
constexpr char16_t kFormulaStarts[] = u"=+-@";

QString joined(const char *const *names, std::size_t count, QChar separator)
{
    QStringList fields;
    for (std::size_t i = 0; i < count; ++i)
        fields << QString::fromLatin1(names[i]);
    return fields.join(separator);
}

QString milliseconds(double ms)
{
    return QString::number(ms, 'f', 1);
}

} // namespace

QString exportHeader(ExportFormat format)
{
    if (format == ExportFormat::Csv)
        return joined(kCsvHeader, std::size(kCsvHeader), u',');
    return joined(kTextHeader, std::size(kTextHeader), u'\t');
}

QString exportLineEnd(ExportFormat format)
{
    return format == ExportFormat::Csv ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

QString sinceText(const Entry &entry, const Entry &previous)
{
    return milliseconds(double(entry.steadyNs - previous.steadyNs) / kNsPerMs);
}

QString statusText(const Entry &entry)
{
    return entry.kind == EntryKind::Sent ? omittedText(entry) : entry.status;
}

QString csvText(const QString &text)
{
    QString field = cleanField(text);
    // A formula start is defused with a leading quote: "-3" becomes "'-3".
    if (!field.isEmpty() && QStringView(kFormulaStarts).contains(field.front()))
        field.prepend(u'\'');
    const bool quote =
        field.contains(u',') || field.contains(u'"') || field.startsWith(u' ') || field.endsWith(u' ');
    if (!quote)
        return field;
    // Quotes inside are doubled before the field is wrapped: a"b,c becomes "a""b,c".
    field.replace(u'"', QStringLiteral("\"\""));
    return u'"' + field + u'"';
}

QString exportLine(ExportFormat format, const Entry &entry, const Entry *previous)
{
    const QString since = previous ? sinceText(entry, *previous) : QString();
    QStringList fields;
    if (format == ExportFormat::Csv) {
        // Figures are written by this function, never taken from a text: they need no quote.
        const bool timed = entry.completes && entry.endMs >= 0;
        fields << timeText(entry) << since << csvText(entry.source) << kindText(entry.kind)
               << csvText(entry.code) << csvText(tokensText(entry)) << hexText(entry)
               << (timed ? milliseconds(entry.firstMs) : QString())
               << (timed ? milliseconds(entry.endMs) : QString()) << csvText(statusText(entry));
        return fields.join(u',');
    }
    const QString reply = replyText(entry);
    // The first entry has no previous one, so its since column stays empty; otherwise it reads
    // like "+4095.0 ms".
    fields << timeText(entry) << (since.isEmpty() ? since : u'+' + since + QStringLiteral(" ms"))
           << cleanField(entry.source) << kindText(entry.kind) << cleanField(entry.code) << tokensText(entry)
           << hexText(entry) << (reply.isEmpty() ? reply : reply + QStringLiteral(" ms"))
           << cleanField(statusText(entry));
    return fields.join(u'\t');
}

} // namespace orvel::monitor
