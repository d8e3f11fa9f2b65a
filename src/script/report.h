#pragma once

#include "script/runner.h"

#include <QString>

#include <vector>

namespace orvel::script {

// One line per step while it runs, "[n/total] step  PASS  12.3 ms"; a failure adds
// the expected and the received reply in tokens on the lines below.
QString stepReport(const StepResult &result, int total, const QString &unit);

// Counts, and the reply-time figures per command code of the unit's traffic record.
QString unitSummary(const Unit &unit);

// JUnit XML: a test suite per unit and script, a test case per named block or per
// step outside one, the port, device and unit as properties, the transcript as output.
bool writeJUnit(const QString &path, const std::vector<const Unit *> &units, QString *failure);

} // namespace orvel::script
