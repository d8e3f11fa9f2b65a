#pragma once

#include "protocol/reply.h"

#include <QString>

namespace orvel::test {

// Whether the reply interpretation could have written this status beside this RxD
// text: empty, a text of the status table, " Error", or a lamp figure of the head.
inline bool isPossibleStatus(const QString &status, const QString &rxd)
{
    if (status.isEmpty() || status == QLatin1String(protocol::kErrorStatus.data()))
        return true;
    for (const protocol::StatusRow &row : protocol::kStatusTable) {
        if (status == QLatin1String(row.text.data(), qsizetype(row.text.size())))
            return true;
    }
    QString figure = rxd.left(qsizetype(protocol::kReplyHeadLength));
    figure.replace(u'_', u' ');
    for (const protocol::StatusQuery &query : protocol::kStatusQueries) {
        if (query.rule == protocol::StatusRule::LampFigure &&
            status == figure + QLatin1String(query.suffix.data(), qsizetype(query.suffix.size())))
            return true;
    }
    return false;
}

} // namespace orvel::test
