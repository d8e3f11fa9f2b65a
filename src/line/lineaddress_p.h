#pragma once

#include <QString>

// Within the line folder only: which kind of line takes an address. Everything above it asks
// what an address means for its use (describeAddress, addressFault, lossInWords) instead.
namespace orvel::line {

// Whether `text` names a serial-device server at all (by its scheme), usable or not.
bool isRemoteAddress(const QString &text);

} // namespace orvel::line
