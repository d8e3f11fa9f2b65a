/*
 * Turns raw bytes into the text the traffic displays show, one token per byte. A list of byte
 * ranges is spread once into a 256-entry table. appendTokens writes each byte's token into a
 * QString and reports which legends those tokens call for. renderTokens renders a whole text from
 * scratch. GrowingRendering keeps the bytes it has rendered and the display's length, so that a
 * text growing at its end costs only its new bytes.
 */
#include "monitor/tokens.h"

#include "protocol/frame.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvel::monitor {

namespace {

// Which legend line, if any, a token makes needed.
enum class Reveals
{
    Nothing,
    Ack,
    Cr,
    Space,
};

// Rows are tested top to bottom; the first whose range holds the character gives its token.
// An empty token means the character itself followed by one space.
struct TokenRow
{
    unsigned char first;
    unsigned char last;
    std::string_view token;
    Reveals reveals;
};

// The single-byte rows come before the range rows that may also cover them; tokenTable keeps the
// first row to claim a byte.
constexpr TokenRow kTokenRows[] = {
    {protocol::kACK, protocol::kACK, " [ACK] ", Reveals::Ack},
    {protocol::kCR, protocol::kCR, " [CR] ", Reveals::Cr},
    {protocol::kLF, protocol::kLF, " [LF]  ", Reveals::Nothing},
    {protocol::kSpace, protocol::kSpace, "_ ", Reveals::Space},
    {0x00, 0x1F, "? ", Reveals::Nothing},
    {0x21, 0x7A, "", Reveals::Nothing},
    {0x7B, 0xFF, "? ", Reveals::Nothing},
};

struct Token
{
    // Eight characters hold the longest token, " [LF]  " at seven; length, not a terminator, says
    // how many count.
    char text[8] = {};
    unsigned char length = 0;
    Reveals reveals = Reveals::Nothing;
};

// The rows spread out into one entry per byte, so rendering is a lookup per character.
const std::array<Token, 256> &tokenTable()
{
    static const std::array<Token, 256> table = [] {
        std::array<Token, 256> t{};
        std::array<bool, 256> taken{};
        for (const TokenRow &row : kTokenRows) {
            // c is an int so that a row ending at 0xFF stops instead of wrapping around.
            for (int c = row.first; c <= row.last; ++c) {
                if (taken[c])
                    continue;
                taken[c] = true;
                Token &token = t[c];
                if (row.token.empty()) {
                    token.text[0] = static_cast<char>(c);
                    token.text[1] = ' ';
                    token.length = 2;
                } else {
                    row.token.copy(token.text, row.token.size());
                    token.length = static_cast<unsigned char>(row.token.size());
                }
                token.reveals = row.reveals;
            }
        }
        return t;
    }();
    return table;
}

// Appends the tokens of `text` to `out` and returns the legends they reveal.
Legends appendTokens(QByteArrayView text, QString &out)
{
    const std::array<Token, 256> &table = tokenTable();
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const qsizetype count = text.size();

    // Two passes: the exact length first, so the text grows once and is filled in place.
    qsizetype length = 0;
    for (qsizetype i = 0; i < count; ++i)
        length += table[bytes[i]].length;
    const qsizetype start = out.size();
    // Reserving at least twice the old capacity keeps many small appends from GrowingRendering
    // from reallocating each time.
    if (out.capacity() < start + length)
        out.reserve(std::max(start + length, 2 * out.capacity()));
    out.resize(start + length);

    // The characters are written straight as UTF-16 units; each token byte widened to a char16_t
    // is the same character.
    char16_t *cursor = reinterpret_cast<char16_t *>(out.data()) + start;
    Legends legends;
    for (qsizetype i = 0; i < count; ++i) {
        const Token &token = table[bytes[i]];
        for (unsigned char k = 0; k < token.length; ++k)
            *cursor++ = static_cast<unsigned char>(token.text[k]);
        switch (token.reveals) {
        case Reveals::Ack:
            legends.ack = true;
            break;
        case Reveals::Cr:
            legends.cr = true;
            break;
        case Reveals::Space:
            legends.space = true;
            break;
        case Reveals::Nothing:
            break;
        }
    }
    return legends;
}

} // namespace

Rendering renderTokens(QByteArrayView text)
{
    // The leading space comes first, so every rendering starts with it, even for an empty text.
    Rendering rendering{QStringLiteral(" "), {}};
    rendering.legends = appendTokens(text.first(std::min(text.size(), kRenderLimit)), rendering.text);
    return rendering;
}

Legends GrowingRendering::extend(QByteArrayView text, QString &display)
{
    text = text.first(std::min(text.size(), kRenderLimit));
    // The display continues only if it still has the length this object left and the new text
    // starts with the bytes already rendered.
    const bool continues = display.size() == m_displayLength && text.size() >= m_rendered.size() &&
                           text.first(m_rendered.size()) == QByteArrayView(m_rendered);
    // A zero length means nothing has been rendered since reset, so the display is replaced by the
    // leading space rather than appended to.
    if (!continues || m_displayLength == 0) {
        reset();
        display = QStringLiteral(" ");
    }
    // After a reset m_rendered is empty, so the whole text is added.
    const QByteArrayView added = text.sliced(m_rendered.size());
    m_legends |= appendTokens(added, display);
    m_rendered.append(added);
    m_displayLength = display.size();
    return m_legends;
}

void GrowingRendering::reset()
{
    m_rendered.clear();
    m_displayLength = 0;
    m_legends = Legends{};
}

} // namespace orvel::monitor
