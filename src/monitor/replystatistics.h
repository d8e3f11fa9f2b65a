#pragma once

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace orvel::monitor {

// What became of the exchange a sent frame opened.
enum class Outcome : quint8
{
    Waiting,
    Complete,   // the reply's CR or ACK came
    Incomplete, // something came, but no CR or ACK, before the next send or the end of the wait
    NoReply,    // nothing came
};

// The reply figures of one command code. Times run from the last byte of the frame
// leaving the port to the reply's CR or ACK, in milliseconds.
struct CodeFigures
{
    QString code;
    qint64 count = 0;      // exchanges: frames sent with this code
    qint64 complete = 0;   // exchanges whose reply ended with its CR or ACK
    qint64 incomplete = 0; // exchanges that received something, but no CR or ACK
    qint64 noReply = 0;    // exchanges that received nothing
    std::optional<double> minimumMs;
    std::optional<double> medianMs;
    std::optional<double> p95Ms;
    std::optional<double> maximumMs;
};

// Reply times per command code, for "is this projector slow to answer?". Counts, minimum
// and maximum cover every exchange; the median and 95th percentile the newest
// kSamplesPerCode timed replies of each code, so memory stays bounded however long it runs.
class ReplyStatistics
{
public:
    static constexpr std::size_t kSamplesPerCode = 4096;
    // Codes beyond this many (the Command List sends whatever is typed) are counted together.
    static constexpr std::size_t kCodeLimit = 512;
    static constexpr auto kOtherCodes = "(other)";

    // One finished exchange: what became of it, and the time to the reply's end when it had one.
    void add(const QString &code, Outcome outcome, std::optional<double> replyMs);
    void clear();

    // One row per code, in code order.
    std::vector<CodeFigures> figures() const;
    std::size_t codeCount() const { return m_codes.size(); }

private:
    struct Code
    {
        qint64 count = 0;
        qint64 complete = 0;
        qint64 incomplete = 0;
        double minimum = 0;
        double maximum = 0;
        qint64 timed = 0;
        std::vector<double> samples; // a ring of the newest kSamplesPerCode
        std::size_t next = 0;
    };

    std::map<QString, Code> m_codes;
};

} // namespace orvel::monitor
