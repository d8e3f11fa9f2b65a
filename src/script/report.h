#pragma once

#include "script/runner.h"

#include <QString>

#include <vector>

namespace orvel::script {

// One line per step while it runs, "[n/total] step  PASS  12.3 ms"; a failure adds
// the expected and the received reply in tokens on the lines below.
QString stepReport(const StepResult &result, int total, const QString &unit);

// A wait's news while it lasts, headed as its step's line will be.
QString waitingReport(const StepResult &result, int total, const QString &unit, const QString &news);

// Counts, and the reply-time figures per command code of the unit's traffic record.
QString unitSummary(const Unit &unit);

// JUnit XML: a test suite per unit and script, a test case per named block or per
// step outside one, the port, device and unit as properties, the transcript as output.
bool writeJUnit(const QString &path, const std::vector<const Unit *> &units, QString *failure);

// Why a report cannot go to `path`, checked before anything is sent: a path that exists and is
// not a regular file (a folder, a device, a FIFO) is never replaced, and its folder must exist
// and take a new file. Empty when it can.
QString reportPathObjection(const QString &path);

// Whether two paths name one file: the same file where it exists, else the same place.
bool samePlace(const QString &a, const QString &b);

} // namespace orvel::script
