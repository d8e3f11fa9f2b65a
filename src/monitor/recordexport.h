#pragma once

#include <QString>

namespace orvel::monitor {

struct Entry;

// The two files the traffic record is exported to. Both carry the full local time, the
// command code as a field of its own, and fields that never hold a separator or a line break.
enum class ExportFormat
{
    // Comma-separated as RFC 4180 has it (CR LF line ends, fields quoted where needed);
    // times are plain numbers of milliseconds, named with their unit in the header, and a
    // text field that a spreadsheet would take for a formula begins with a quote.
    Csv,
    // Tab-separated, as the history shows the rows; what Ctrl+C copies.
    Text,
};

// The header line, without its line end.
QString exportHeader(ExportFormat format);
// One entry as a line, without its line end; previous is the entry before it in the record
// (for the time since), or null.
QString exportLine(ExportFormat format, const Entry &entry, const Entry *previous);
// "\r\n" for CSV, "\n" for text.
QString exportLineEnd(ExportFormat format);

// Milliseconds from the previous entry to this one, with one decimal: "4095.0".
QString sinceText(const Entry &entry, const Entry &previous);
// The status column: the status text, or on a frame what it had to leave out.
QString statusText(const Entry &entry);
// A text as one CSV field: cleaned as a log field, a leading =, +, - or @ made harmless with a
// quote before it, and quoted when it holds a comma or a quote or begins or ends with a space.
QString csvText(const QString &text);

} // namespace orvel::monitor
