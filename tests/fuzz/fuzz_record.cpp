// Any sequence of frames sent, pieces received (any bytes, any status text), reply waits,
// drain answers, port events (any text) and clears, through the traffic record and its session log.

#include "monitor/recordexport.h"
#include "monitor/sessionlog.h"
#include "monitor/trafficrecord.h"
#include "rig.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace orvel;
using fuzz::fail;

namespace {

QTemporaryDir *folder = nullptr;

bool lineBreakOrControl(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

// The fields of one CSV line as RFC 4180 reads them; false when the quoting is broken.
bool csvFields(const QString &line, QStringList &fields)
{
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c != u'"') {
                field += c;
            } else if (i + 1 < line.size() && line[i + 1] == u'"') {
                field += c;
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == u',') {
            fields << field;
            field.clear();
            wasQuoted = false;
        } else if (c == u'"' && field.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (wasQuoted) {
            return false; // text after a closing quote
        } else {
            field += c;
        }
    }
    fields << field;
    return !quoted;
}

// Every export line of the entry: one line, its fields whole, no cell a spreadsheet takes for a formula.
void checkExports(const monitor::Entry &entry, const monitor::Entry *previous)
{
    using monitor::ExportFormat;
    const QString text = monitor::exportLine(ExportFormat::Text, entry, previous);
    int tabs = 0;
    for (const QChar c : text) {
        if (c == u'\t')
            ++tabs;
        else if (lineBreakOrControl(c))
            fail("a line break or control character inside a field of the text export");
    }
    if (tabs != 8)
        fail("a text export line without exactly nine fields");

    const QString csv = monitor::exportLine(ExportFormat::Csv, entry, previous);
    for (const QChar c : csv) {
        if (lineBreakOrControl(c))
            fail("a line break or control character inside a CSV line");
    }
    QStringList fields;
    if (!csvFields(csv, fields))
        fail("a CSV line whose quoting is broken");
    if (fields.size() != 10)
        fail("a CSV line without exactly ten fields");
    // since_previous_ms, reply_first_ms and reply_end_ms are figures the export writes itself.
    for (const int figure : {1, 7, 8}) {
        bool number = fields[figure].isEmpty();
        fields[figure].toDouble(&number);
        if (!fields[figure].isEmpty() && !number)
            fail("a CSV figure that is not a plain number");
        fields[figure].clear();
    }
    for (const QString &field : fields) {
        if (!field.isEmpty() && QStringView(u"=+-@\t\r").contains(field.front()))
            fail("a CSV cell a spreadsheet would take for a formula");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    folder = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = folder->filePath(QStringLiteral("fuzz.log"));
    QFile::remove(path);
    monitor::TrafficRecord record;
    record.setLog(std::make_unique<monitor::SessionLog>(monitor::SessionLog::toFile(path)));
    if (!record.log())
        fail("the log did not open");

    // Each step: an operation byte, a length byte, then that many bytes of text.
    size_t at = 0;
    int lines = 0;
    qint64 clock = 0;
    while (at + 2 <= size) {
        const uint8_t operation = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const QByteArray text(reinterpret_cast<const char *>(data) + at + 2, qsizetype(length));
        at += 2 + length;
        clock += 1'000'000 * (operation >> 4);
        switch (operation % 6) {
        case 0:
            // With the top bit, a frame larger than an entry holds.
            record.recordSent(
                operation & 0x80 && !text.isEmpty()
                    ? text.repeated(int(monitor::TrafficRecord::kEntryBytesLimit / text.size() + 2))
                    : text,
                QString::fromUtf8(text), operation & 0x40, clock);
            ++lines;
            break;
        case 1: {
            // With the top bit, the bytes repeated into a piece larger than an entry holds.
            const QByteArray piece =
                operation & 0x80 && !text.isEmpty()
                    ? text.repeated(int(2 * monitor::TrafficRecord::kEntryBytesLimit / text.size() + 1))
                    : text;
            record.recordReceived(
                piece, operation & 0x40 ? std::optional(QString::fromLatin1(text)) : std::nullopt, clock);
            const qsizetype limit = monitor::TrafficRecord::kEntryBytesLimit;
            lines += int(std::max<qsizetype>(1, (piece.size() + limit - 1) / limit));
            break;
        }
        case 2:
            record.waitEnded(operation & 0x40);
            lines += (operation & 0x40) ? 1 : 0;
            break;
        case 3:
            record.departed(record.lastSerial() - (operation & 0x40 ? 1 : 0), clock);
            break;
        case 4:
            record.recordPortEvent(QString::fromUtf8(text));
            ++lines;
            break;
        case 5:
            record.clear();
            break;
        }
    }

    quint64 serial = 0;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const monitor::Entry &entry = record.at(i);
        if (serial != 0 && entry.serial != serial + 1)
            fail("entries out of order");
        serial = entry.serial;
        if (entry.bytes.size() > monitor::TrafficRecord::kEntryBytesLimit)
            fail("an entry holds more than its limit");
        if (entry.completes && entry.endMs < entry.firstMs)
            fail("a reply that ended before it began");
        checkExports(entry, i > 0 ? &record.at(i - 1) : nullptr);
    }
    if (record.size() > monitor::TrafficRecord::kEntryBudget)
        fail("over the entry budget");

    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        fail("the log cannot be read back");
    const QList<QByteArray> written = log.readAll().split('\n');
    if (written.size() != lines + 1 || !written.last().isEmpty())
        fail("not one line per entry");
    for (int i = 0; i < lines; ++i) {
        // Eight TABs and nothing else a reader could take for a separator or a line break.
        int separators = 0;
        for (const QChar c : QString::fromUtf8(written[i])) {
            const QChar::Category category = c.category();
            if (category == QChar::Other_Control || category == QChar::Separator_Line ||
                category == QChar::Separator_Paragraph) {
                if (c != u'\t')
                    fail("a line break or control character inside a field");
                ++separators;
            }
        }
        if (separators != 8)
            fail("a line without exactly nine fields");
    }
    return 0;
}
