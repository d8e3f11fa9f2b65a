/*
 * Renders the fleet's HTML status page: units sorted by severity and then by id, one table row
 * each. A reading is shown only while isFresh holds for its polling interval (status readings by
 * poll.status, lamp readings by poll.lamp). severity serves both the sort and each row's class,
 * and the stylesheet colours classes s0 to s2. Configured names, the version and problem texts
 * pass through escapeHtml; the page's own generated words do not.
 */
#include "fleet/statuspage.h"

#include <QDateTime>

#include <algorithm>

namespace orvel::fleet {

namespace {

constexpr int kRefreshSeconds = 30;

// Takes the view's length rather than looking for a terminating NUL.
QString latin(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString conditionText(int bits)
{
    // Zero is "normal"; otherwise the labels of the set bits, in table order: 5 gives "temp_high,
    // cover_open". Bits not in the table add nothing.
    if (bits == 0)
        return latin(kNormalCondition);
    QStringList held;
    for (const ConditionBit &bit : kConditionBits) {
        if (bits & bit.value)
            held << latin(bit.label);
    }
    return held.join(QStringLiteral(", "));
}

} // namespace

QString escapeHtml(const QString &text)
{
    QString out = text.toHtmlEscaped(); // &, <, >, "
    // toHtmlEscaped leaves the apostrophe as it is, so it becomes a numeric entity and the text
    // can also stand inside single-quoted attributes.
    out.replace(u'\'', QStringLiteral("&#39;"));
    return out;
}

// The first matching check wins. A polled unit that failed, other than on a busy line, is 0 even
// with fresh readings. A fresh nonzero condition is 1, while a stale one counts as no fault. Stale
// or unknown power is 2, warming or cooling 3, standby 4, and on 5.
int severity(const UnitRecord &u, const RenderContext &context)
{
    const bool powerFresh = isFresh(u.powerAtMs, context.nowMs, context.poll.status);
    if (u.polled && !u.up && !u.lineBusy)
        return 0;
    if (isFresh(u.conditionAtMs, context.nowMs, context.poll.status) && u.conditionBits != 0)
        return 1;
    if (!powerFresh || u.power == PowerState::Unknown)
        return 2;
    if (u.power == PowerState::Warming || u.power == PowerState::Cooling)
        return 3;
    if (u.power == PowerState::Standby)
        return 4;
    return 5;
}

QByteArray renderStatusPage(std::vector<const UnitRecord *> units, const RenderContext &context)
{
    // units is a copy taken by value, so the caller's order stays as it was; ties in severity fall
    // back to id.
    std::stable_sort(units.begin(), units.end(), [&context](const UnitRecord *a, const UnitRecord *b) {
        const int sa = severity(*a, context);
        const int sb = severity(*b, context);
        return sa != sb ? sa < sb : a->config.id < b->config.id;
    });
    const qint64 now = context.nowMs;
    // lastSuccessWallMs is wall-clock time, so "ago" is measured against the wall clock, not
    // against the monotonic context.nowMs.
    const qint64 wallNow = QDateTime::currentMSecsSinceEpoch();
    int down = 0;
    // The same test as severity 0, so the count matches the s0 rows.
    for (const UnitRecord *u : units)
        down += u->polled && !u->up && !u->lineBusy;

    QString html;
    html.reserve(512 + int(units.size()) * 400);
    // %1 appears twice, in the refresh header and in the sentence, and both take kRefreshSeconds.
    html += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                           "<meta http-equiv=\"refresh\" content=\"%1\">\n"
                           "<title>ORVEL fleet</title>\n<style>\n"
                           "body{font-family:sans-serif;margin:1em}table{border-collapse:collapse}\n"
                           "th,td{border:1px solid #999;padding:2px 6px;text-align:left}\n"
                           "tr.s0{background:#f4c7c3}tr.s1{background:#fce8b2}tr.s2{background:#eee}\n"
                           "</style></head><body>\n<h1>ORVEL fleet</h1>\n"
                           "<p>%2 units, %3 not answering. Version %4. This page refreshes every %1 s.</p>\n")
                .arg(kRefreshSeconds)
                .arg(units.size())
                .arg(down)
                .arg(escapeHtml(context.version));
    html += QStringLiteral(
        "<table id=\"units\">\n<thead><tr><th>Unit</th><th>Building</th><th>Room</th><th>Up</th>"
        "<th>Power</th><th>Condition</th><th>Lamp hours</th><th>Lamp life</th>"
        "<th>Last answer</th><th>Reply time (median)</th><th>Problem</th></tr></thead>\n<tbody>\n");
    for (const UnitRecord *u : units) {
        const bool powerFresh = isFresh(u->powerAtMs, now, context.poll.status);
        const bool conditionFresh = isFresh(u->conditionAtMs, now, context.poll.status);
        const bool usedFresh = isFresh(u->lampUsedAtMs, now, context.poll.lamp);
        const bool lifeFresh = isFresh(u->lampLifeAtMs, now, context.poll.lamp);
        const QString up = !u->polled ? QStringLiteral("not yet polled")
                           : u->up    ? QStringLiteral("up")
                                      : QStringLiteral("DOWN");
        // A stale power reading shows as "unknown", whatever was last stored.
        const QString power =
            latin(kPowerStateNames[std::size_t(powerFresh ? u->power : PowerState::Unknown)]);
        const QString condition =
            conditionFresh ? conditionText(u->conditionBits) : QStringLiteral("unknown");
        // Seconds become hours with one decimal: 45000 s gives "12.5", and with a rated 3000 h it
        // reads "12.5 of 3000".
        QString hours = usedFresh ? QString::number(double(u->lampUsedSeconds) / 3600.0, 'f', 1) : QString();
        if (usedFresh && u->config.ratedLampHours)
            hours += QStringLiteral(" of %1").arg(*u->config.ratedLampHours, 0, 'f', 0);
        const QString life = lifeFresh ? QStringLiteral("%1 %").arg(u->lampLifePercent) : QString();
        QString last;
        if (u->lastSuccessWallMs >= 0) {
            // Clamped to zero in case the wall clock has stepped back since the success.
            const qint64 ago = std::max<qint64>(0, (wallNow - u->lastSuccessWallMs) / 1000);
            last = QStringLiteral("%1 (%2 s ago)")
                       .arg(QDateTime::fromMSecsSinceEpoch(u->lastSuccessWallMs).toString(Qt::ISODate))
                       .arg(ago);
        } else {
            last = QStringLiteral("never");
        }
        const std::optional<double> median = u->replies.median();
        // The median in seconds, shown as whole milliseconds: 0.0124 gives "12 ms". With no
        // replies recorded the cell is empty.
        const QString replyTime =
            median ? QStringLiteral("%1 ms").arg(*median * 1000.0, 0, 'f', 0) : QString();
        // %2 fills both the row's id attribute and its first cell. The multi-argument arg
        // substitutes in one pass, so a % inside a name is not expanded again.
        html += QStringLiteral("<tr class=\"s%1\" id=\"unit-%2\"><td>%2</td><td>%3</td><td>%4</td><td>%5</td>"
                               "<td>%6</td><td>%7</td><td>%8</td><td>%9</td>")
                    .arg(severity(*u, context))
                    .arg(escapeHtml(u->config.id), escapeHtml(u->config.building), escapeHtml(u->config.room),
                         up, power, condition, hours, life);
        // The remaining cells go in a second string because one multi-argument arg call takes at
        // most nine values.
        html += QStringLiteral("<td>%1</td><td>%2</td><td>%3</td></tr>\n")
                    .arg(last, replyTime, escapeHtml(u->problem));
    }
    html += QStringLiteral("</tbody></table>\n<p><a href=\"/metrics\">Metrics</a></p>\n</body></html>\n");
    return html.toUtf8();
}

} // namespace orvel::fleet
