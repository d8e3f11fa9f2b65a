#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace orvel::line {

enum class Parity : std::uint8_t
{
    None,
    Odd,
    Even,
    Mark,
    Space,
};

enum class StopBits : std::uint8_t
{
    One,
    Two,
    OneAndHalf,
};

// Each parity as the settings text writes it, as RFC 2217's SET-PARITY sends it, and in words.
struct ParityRow
{
    Parity parity;
    char letter;
    std::uint8_t comPortValue;
    const char *name;
};

inline constexpr ParityRow kParities[] = {
    {Parity::None, 'N', 1, "none"}, {Parity::Odd, 'O', 2, "odd"},     {Parity::Even, 'E', 3, "even"},
    {Parity::Mark, 'M', 4, "mark"}, {Parity::Space, 'S', 5, "space"},
};

// Each number of stop bits as the settings text writes it and as SET-STOPSIZE sends it.
struct StopBitsRow
{
    StopBits stopBits;
    const char *text;
    std::uint8_t comPortValue;
};

inline constexpr StopBitsRow kStopBitsRows[] = {
    {StopBits::One, "1", 1},
    {StopBits::Two, "2", 2},
    {StopBits::OneAndHalf, "1.5", 3},
};

// What a line runs at. The panel's line is always 9600 baud, no parity, 8 data bits, 1 stop
// bit ("9600,N,8,1"), without flow control; a line on the network asks its server for the same.
struct LineSettings
{
    std::int32_t baudRate = 9600;
    Parity parity = Parity::None;
    std::uint8_t dataBits = 8;
    StopBits stopBits = StopBits::One;

    // "9600,N,8,1": baud rate, parity (N, E, O, M, S), data bits, stop bits (1, 1.5, 2).
    QString text() const;
    // The text above, blanks around each field allowed and the parity in either case;
    // nothing for a baud rate that is no positive number, data bits outside 5 to 8, or an
    // unknown parity or stop bits.
    static std::optional<LineSettings> fromText(QStringView text);

    // The values RFC 2217's SET-PARITY and SET-STOPSIZE send for these settings.
    std::uint8_t comPortParity() const;
    std::uint8_t comPortStopSize() const;

    friend bool operator==(const LineSettings &a, const LineSettings &b)
    {
        return a.baudRate == b.baudRate && a.parity == b.parity && a.dataBits == b.dataBits &&
               a.stopBits == b.stopBits;
    }
    friend bool operator!=(const LineSettings &a, const LineSettings &b) { return !(a == b); }
};

} // namespace orvel::line
