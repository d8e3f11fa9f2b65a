#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace orvel::settings {

// A settings file as the operator may have edited it by hand, read and written
// line by line: every line the program does not change (comments, blank lines,
// unknown keys and sections, their order, even bytes that are no text) is
// written back exactly as it was read.
//
// How a line reads:
// - "[Name]" starts the section Name; a line starting with ";" or "#" is a comment.
// - "key=value" holds a value; the key and the value are trimmed of blanks. A ";"
//   outside quotes starts a comment that runs to the line's end (a written value
//   that holds one is quoted), and a write keeps that comment.
// - A value enclosed in double quotes is the text between them, in which \" and
//   \\ stand for " and \, and \n, \r, \t for those characters. A quote that is
//   not closed on its own line is a typing slip: it is dropped and the rest of
//   the line is the value (ComPort="9 reads as 9). A quote never runs on into
//   the next line, so no slip can hide the sections after it.
// - "@@..." is a value starting with "@"; "@ByteArray(x)" reads as x; any other
//   "@Type(...)" is a typed value, which this store never holds: it reads as
//   missing, and nothing in it is ever decoded.
class IniText
{
public:
    IniText() = default;
    explicit IniText(const QByteArray &bytes);

    // The value of the last "key=" line of the last section of that name, if there is one and it is text.
    std::optional<QString> value(const QString &section, const QString &key) const;
    // Changes only the line that value() reads; without one, adds a line to the
    // section, and without the section, adds the section at the end.
    void setValue(const QString &section, const QString &key, const QString &text);

    QByteArray bytes() const;

    // How a text is written as a value, and how a written value reads.
    static QByteArray encode(const QString &text);
    static std::optional<QString> decode(const QString &raw);

private:
    struct Line
    {
        QByteArray raw;  // without its line end
        QString section; // the section it belongs to (a header line: the one it starts)
        bool header = false;
        QString key;              // empty: no key line
        qsizetype valueStart = 0; // in raw, where the value begins (after "=" and blanks)
        qsizetype valueEnd = 0;   // in raw, where it ends (before blanks, a "; comment", the line's end)
    };

    qsizetype find(const QString &section, const QString &key) const;

    QList<Line> m_lines;
    QByteArray m_lineEnd = "\n";
    bool m_endsWithLineEnd = true;
};

} // namespace orvel::settings
