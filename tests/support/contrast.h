#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>

namespace orvel::test {

// The contrast ratio of two colours as readability guidelines measure it: from 1 (the
// same) to 21 (black on white); body text wants at least 4.5.
inline double relativeLuminance(const QColor &colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

inline double contrast(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline constexpr double kReadableContrast = 4.5;

} // namespace orvel::test
