/*
 * Chooses the kind of line for an address and forwards each question about an address to it.
 * Addresses that isRemoteAddress accepts go to SocketLine, all others to SerialDeviceLine.
 */
#include "line/line.h"

#include "line/lineaddress_p.h"
#include "line/serialdeviceline.h"
#include "line/socketline.h"

#include <QStringList>

#include <algorithm>

namespace orvel::line {

std::unique_ptr<Line> makeLine(const QString &address)
{
    if (isRemoteAddress(address))
        return std::make_unique<SocketLine>();
    return std::make_unique<SerialDeviceLine>();
}

AddressTraits describeAddress(const QString &address)
{
    AddressTraits traits;
    // A server address is not visible before it is reached and is shared with others; a local
    // device keeps the defaults.
    if (isRemoteAddress(address)) {
        traits.presenceVisible = false;
        traits.shared = true;
    }
    return traits;
}

QString addressFault(const QString &address)
{
    const QString trimmed = address.trimmed();
    // The address is trimmed first, and an empty one is reported here before either kind of line
    // sees it.
    if (trimmed.isEmpty())
        return QStringLiteral("the port is empty");
    return isRemoteAddress(trimmed) ? SocketLine::addressFault(trimmed)
                                    : SerialDeviceLine::addressFault(trimmed);
}

QString lossInWords(const QString &address, const QString &systemWords)
{
    return isRemoteAddress(address) ? SocketLine::lossInWords(systemWords)
                                    : SerialDeviceLine::lossInWords(address, systemWords);
}

} // namespace orvel::line
