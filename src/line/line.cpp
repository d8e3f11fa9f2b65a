#include "line/line.h"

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

} // namespace orvel::line
