#pragma once

namespace orvel::port {

// The port numbers the panel can use: COM1 to COM15.
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 15;

constexpr bool isUsablePort(int number)
{
    return number >= kFirstPort && number <= kLastPort;
}

} // namespace orvel::port
