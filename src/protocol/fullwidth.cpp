/*
 * Turns each character of a UTF-16 text into its ASCII counterpart, one by one, through the
 * single-character fold.
 */
#include "protocol/fullwidth.h"

namespace orvel::protocol {

std::u16string foldFullWidth(std::u16string_view text)
{
    std::u16string folded(text);
    for (char16_t &c : folded)
        c = foldFullWidth(c);
    return folded;
}

} // namespace orvel::protocol
