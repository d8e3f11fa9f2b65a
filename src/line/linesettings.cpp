/*
 * Converts LineSettings to and from the text "baud,parity,data bits,stop bits", and gives the
 * com-port codes for parity and stop bits. Both directions look values up in the kParities and
 * kStopBitsRows tables.
 */
#include "line/linesettings.h"

#include <QList>

namespace orvel::line {

namespace {

// A value missing from the table falls back to the first row, so text() and the com-port codes
// always yield something.
const ParityRow &parityRow(Parity parity)
{
    for (const ParityRow &row : kParities) {
        if (row.parity == parity)
            return row;
    }
    return kParities[0];
}

const StopBitsRow &stopBitsRow(StopBits stopBits)
{
    for (const StopBitsRow &row : kStopBitsRows) {
        if (row.stopBits == stopBits)
            return row;
    }
    return kStopBitsRows[0];
}

} // namespace

QString LineSettings::text() const
{
    // The fields come in the same order and form that fromText reads back.
    return QStringLiteral("%1,%2,%3,%4")
        .arg(baudRate)
        .arg(QLatin1Char(parityRow(parity).letter))
        .arg(int(dataBits))
        .arg(QLatin1String(stopBitsRow(stopBits).text));
}

std::optional<LineSettings> LineSettings::fromText(QStringView text)
{
    // Exactly four fields. Each is trimmed, so spaces around the commas are accepted.
    const QList<QStringView> fields = text.split(u',');
    if (fields.size() != 4)
        return std::nullopt;

    LineSettings settings;
    bool baudOk = false;
    settings.baudRate = fields[0].trimmed().toInt(&baudOk);
    if (!baudOk || settings.baudRate <= 0)
        return std::nullopt;

    // The code is uppercased and must be one character, so a lowercase letter matches too; if two
    // rows shared a letter, the last one would win.
    const QString parityCode = fields[1].trimmed().toString().toUpper();
    const ParityRow *parity = nullptr;
    for (const ParityRow &row : kParities) {
        if (parityCode.size() == 1 && parityCode[0] == QLatin1Char(row.letter))
            parity = &row;
    }
    if (!parity)
        return std::nullopt;
    settings.parity = parity->parity;

    bool bitsOk = false;
    const int dataBits = fields[2].trimmed().toInt(&bitsOk);
    // Only 5 to 8 data bits are accepted; anything else, or a non-number, rejects the whole text.
    if (!bitsOk || dataBits < 5 || dataBits > 8)
        return std::nullopt;
    settings.dataBits = std::uint8_t(dataBits);

    const QStringView stopCode = fields[3].trimmed();
    const StopBitsRow *stop = nullptr;
    for (const StopBitsRow &row : kStopBitsRows) {
        // Stop bits must match a row's text exactly after trimming, with no case folding.
        if (stopCode == QLatin1String(row.text))
            stop = &row;
    }
    if (!stop)
        return std::nullopt;
    settings.stopBits = stop->stopBits;
    return settings;
}

std::uint8_t LineSettings::comPortParity() const
{
    return parityRow(parity).comPortValue;
}

std::uint8_t LineSettings::comPortStopSize() const
{
    return stopBitsRow(stopBits).comPortValue;
}

} // namespace orvel::line
