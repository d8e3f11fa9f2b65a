#include "line/line.h"

#include "line/serialdeviceline.h"
#include "line/socketline.h"

#include <QStringList>

#include <algorithm>

namespace orvel::line {

namespace {

constexpr char16_t kParityCodes[] = u"NEOMS";
constexpr const char *kStopBitsCodes[] = {"1", "1.5", "2"};

} // namespace

QString LineSettings::text() const
{
    return QStringLiteral("%1,%2,%3,%4").arg(baud).arg(parity).arg(dataBits).arg(stopBits);
}

std::optional<LineSettings> LineSettings::fromText(const QString &text)
{
    const QStringList fields = text.split(u',');
    if (fields.size() != 4)
        return std::nullopt;

    bool baudOk = false;
    const int baud = fields[0].trimmed().toInt(&baudOk);
    const QString parity = fields[1].trimmed().toUpper();
    bool bitsOk = false;
    const int dataBits = fields[2].trimmed().toInt(&bitsOk);
    const QString stopBits = fields[3].trimmed();

    const bool parityOk = parity.size() == 1 && parity[0].unicode() != 0 &&
                          std::char_traits<char16_t>::find(kParityCodes, 5, parity[0].unicode()) != nullptr;
    const bool stopOk = std::any_of(std::begin(kStopBitsCodes), std::end(kStopBitsCodes),
                                    [&](const char *code) { return stopBits == QLatin1String(code); });
    if (!baudOk || baud <= 0 || !parityOk || !bitsOk || dataBits < 5 || dataBits > 8 || !stopOk)
        return std::nullopt;
    return LineSettings{baud, parity[0], dataBits, stopBits};
}

std::unique_ptr<Line> makeLine(const QString &address)
{
    if (isRemoteAddress(address))
        return std::make_unique<SocketLine>();
    return std::make_unique<SerialDeviceLine>();
}

} // namespace orvel::line
