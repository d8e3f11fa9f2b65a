#pragma once

#include "script/runner.h"

#include <QString>
#include <QTextStream>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace orvel::script {

// Reply times per command code: how many frames, how many went unanswered, and the spread.
class ReplyFigures
{
public:
    void add(const QByteArray &code, std::optional<std::chrono::microseconds> replyTime);

    struct Row
    {
        QByteArray code;
        int frames = 0;
        int unanswered = 0;
        std::vector<std::chrono::microseconds> times; // sorted
    };
    std::vector<Row> rows() const;

private:
    std::map<QByteArray, Row> m_rows;
};

// One line per step while it runs, "[n/total] step  PASS  12.3 ms"; a failure adds
// the expected and the received reply in tokens on the lines below.
QString stepReport(const StepResult &result, int total, const QString &unit);

// Counts, and the reply-time figures per command code, for one unit.
QString unitSummary(const Unit &unit);

// One transcript line of the session log: TAB-separated time (local, ms, offset),
// port, kind, source, hex, tokens, status and the reply's first/end byte in ms.
QString logLine(const TranscriptEntry &entry);

// JUnit XML: a test suite per unit and script, a test case per named block or per
// step outside one, the port, device and unit as properties, the transcript as output.
bool writeJUnit(const QString &path, const std::vector<const Unit *> &units,
                const std::map<const Unit *, std::vector<TranscriptEntry>> &transcripts, QString *failure);

} // namespace orvel::script
