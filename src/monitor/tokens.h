#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace orvel::monitor {

// The three legend lines under the displays, one per control character that has a token of its own.
struct Legends
{
    bool ack = false;   // Label19 "[ACK]:ACKnowledge Code (0x06)"
    bool cr = false;    // Label28 "[CR] :Carriage Return Code (0x0D)"
    bool space = false; // Label27 "_ :Space Code (0x20)"

    Legends &operator|=(const Legends &other)
    {
        ack |= other.ack;
        cr |= other.cr;
        space |= other.space;
        return *this;
    }
    friend bool operator==(const Legends &a, const Legends &b)
    {
        return a.ack == b.ack && a.cr == b.cr && a.space == b.space;
    }
    friend bool operator!=(const Legends &a, const Legends &b) { return !(a == b); }
};

struct Rendering
{
    QString text;
    Legends legends; // the legends the rendered characters reveal
};

// The rendering counts characters with a 16-bit signed counter: no more than this many are rendered.
inline constexpr qsizetype kRenderLimit = 32767;

// One space, then one token per character: " [ACK] ", " [CR] ", " [LF]  ", "_ "
// for a space, the character and a space for "!" to "z", and "? " for the rest.
// Characters beyond kRenderLimit are not rendered.
Rendering renderTokens(QByteArrayView text);

// The rendering of a text that grows at its end, as RxBuffer does between two emptyings:
// each call renders only the characters added since the last one and appends their tokens,
// since the tokens of what was rendered before never change. The result is always exactly
// renderTokens() of the whole text (up to kRenderLimit characters); a text that does not
// continue the one rendered last is rendered anew.
class GrowingRendering
{
public:
    // Brings `display` from the rendering of the text given last time to that of `text`, and
    // returns the legends of the whole text. `display` must be left as the last call left it.
    Legends extend(QByteArrayView text, QString &display);
    // The next call renders from the start.
    void reset();

private:
    QByteArray m_rendered; // the characters rendered so far
    qsizetype m_displayLength = 0;
    Legends m_legends;
};

// The no-reply marker that the reply wait leaves in the RxD display.
inline constexpr auto kNoReplyMarker = " X X X X ";

} // namespace orvel::monitor
