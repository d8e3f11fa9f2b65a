/*
 * Tallies reply outcomes and times per command code through add, and turns them into report rows
 * through figures; clear empties everything. Each code's entry keeps running counts, a minimum and
 * maximum over every timed reply, and a ring of its newest samples, from which figures sorts a
 * copy to get the median and 95th percentile.
 */
#include "monitor/replystatistics.h"

#include <algorithm>
#include <cmath>

namespace orvel::monitor {

void ReplyStatistics::add(const QString &code, Outcome outcome, std::optional<double> replyMs)
{
    auto found = m_codes.find(code);
    if (found == m_codes.end()) {
        // Once kCodeLimit codes are held, an unseen code goes to the shared "(other)" entry, which
        // try_emplace finds again on later calls; that entry itself makes the map at most
        // kCodeLimit + 1 codes.
        const QString key = m_codes.size() < kCodeLimit ? code : QString::fromLatin1(kOtherCodes);
        found = m_codes.try_emplace(key).first;
    }
    Code &figures = found->second;
    ++figures.count;
    figures.complete += outcome == Outcome::Complete;
    figures.incomplete += outcome == Outcome::Incomplete;
    if (!replyMs)
        return;
    const double ms = *replyMs;
    // The first timed reply seeds both extremes, since the zeroed fields are not real times.
    figures.minimum = figures.timed == 0 ? ms : std::min(figures.minimum, ms);
    figures.maximum = figures.timed == 0 ? ms : std::max(figures.maximum, ms);
    ++figures.timed;
    if (figures.samples.size() < kSamplesPerCode) {
        figures.samples.push_back(ms);
    } else {
        // When the ring is full, next points at the oldest sample, which is overwritten before
        // next moves on and wraps.
        figures.samples[figures.next] = ms;
        figures.next = (figures.next + 1) % kSamplesPerCode;
    }
}

void ReplyStatistics::clear()
{
    m_codes.clear();
}

std::vector<CodeFigures> ReplyStatistics::figures() const
{
    std::vector<CodeFigures> rows;
    rows.reserve(m_codes.size());
    std::vector<double> sorted;
    for (const auto &[code, figures] : m_codes) {
        CodeFigures row;
        row.code = code;
        row.count = figures.count;
        row.complete = figures.complete;
        row.incomplete = figures.incomplete;
        // Waiting and NoReply outcomes both land here, as whatever is neither complete nor
        // incomplete.
        row.noReply = figures.count - figures.complete - figures.incomplete;
        if (figures.timed > 0) {
            row.minimumMs = figures.minimum;
            row.maximumMs = figures.maximum;
            sorted = figures.samples;
            std::sort(sorted.begin(), sorted.end());
            const std::size_t n = sorted.size();
            row.medianMs = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
            // Nearest rank: the smallest time that at least 95 in a hundred replies did not exceed.
            const auto rank = static_cast<std::size_t>(std::ceil(0.95 * double(n)));
            // For n = 10, ceil(9.5) is 10, giving sorted[9]; for n = 1, rank 1 gives sorted[0].
            row.p95Ms = sorted[std::max<std::size_t>(rank, 1) - 1];
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace orvel::monitor
