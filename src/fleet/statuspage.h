#pragma once

#include "fleet/exposition.h"
#include "fleet/readings.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace orvel::fleet {

// Text for HTML: &, <, >, " and ' as entities.
QString escapeHtml(const QString &text);
// How bad a unit looks, 0 worst: down, a fault, unknown, settling, standby, working.
int severity(const UnitRecord &unit, const RenderContext &context);

// One row per unit, the worst first; plain HTML that refreshes itself, without scripts.
QByteArray renderStatusPage(std::vector<const UnitRecord *> units, const RenderContext &context);

} // namespace orvel::fleet
