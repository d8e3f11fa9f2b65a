// Any sequence of frames sent, pieces received (any bytes, any status text), reply waits,
// drain answers, port events (any text) and clears, through the traffic record and its session log.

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
            record.recordSent(text, QString::fromUtf8(text), operation & 0x40, clock);
            ++lines;
            break;
        case 1:
            record.recordReceived(
                text, operation & 0x40 ? std::optional(QString::fromLatin1(text)) : std::nullopt, clock);
            ++lines;
            break;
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
