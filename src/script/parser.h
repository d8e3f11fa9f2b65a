#pragma once

#include "script/script.h"

#include <chrono>
#include <vector>

namespace orvel::script {

struct ParseResult
{
    Script script;
    std::vector<ParseError> errors; // one per fault; the script runs only when there are none
};

// Reads a whole script. `defaultLimit` is the time limit of a step where the
// script sets none: the panel's reply wait.
ParseResult parseScript(const QByteArray &text, const QString &file, std::chrono::milliseconds defaultLimit);

// The panel's reply wait after a successful start: a step's time limit unless the script says otherwise.
std::chrono::milliseconds defaultStepLimit();

} // namespace orvel::script
