#pragma once

#include <string>
#include <string_view>

namespace orvel::protocol {

// A Japanese input method types the ASCII characters in their full-width forms
// (U+FF01 to U+FF5E) and the space as the ideographic space (U+3000). The
// projector speaks ASCII, so these become the ASCII characters they stand for
// before a text is sent or read as a number; every other character stays as it is.
inline constexpr char16_t kFirstFullWidth = u'\uFF01'; // "!"
inline constexpr char16_t kLastFullWidth = u'\uFF5E';  // "~"
inline constexpr char16_t kIdeographicSpace = u'\u3000';

constexpr char16_t foldFullWidth(char16_t c)
{
    if (c >= kFirstFullWidth && c <= kLastFullWidth)
        return char16_t(c - kFirstFullWidth + u'!');
    return c == kIdeographicSpace ? u' ' : c;
}

std::u16string foldFullWidth(std::u16string_view text);

} // namespace orvel::protocol
