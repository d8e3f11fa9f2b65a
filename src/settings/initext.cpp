/*
 * Reads a hand-edited INI file into a list of lines, each holding its raw bytes, so that bytes()
 * writes untouched lines back exactly as read. The constructor splits on '\n' and notes whether
 * the file ended with one and whether its first line ends in CR. It gives every line the section
 * it falls in and, for key lines, where the value starts and ends in its raw bytes. value() and
 * setValue() both locate a key through find(). setValue() rewrites only that value's span, or
 * inserts a new line or section, always going through encode() so that decode() reads the text
 * back.
 */
#include "settings/initext.h"

namespace orvel::settings {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray withoutCarriageReturn(const QByteArray &raw)
{
    return raw.endsWith('\r') ? raw.chopped(1) : raw;
}

// Where the value that starts at `from` ends: after its closing quote, or before a
// "; comment" or the line's end, blanks left out.
qsizetype valueEnd(const QByteArray &raw, qsizetype from)
{
    // A trailing CR is not part of the line, so neither the quote scan nor the comment search may
    // reach it.
    const qsizetype lineEnd = raw.endsWith('\r') ? raw.size() - 1 : raw.size();
    if (from < lineEnd && raw[from] == '"') {
        for (qsizetype i = from + 1; i < lineEnd; ++i) {
            // A backslash skips the next byte, so \" does not close the value. In `k="a;b" ; c`
            // the value starting at 2 ends at 7, after the closing quote.
            if (raw[i] == '\\')
                ++i;
            else if (raw[i] == '"')
                return i + 1;
        }
    }
    // An unclosed quote falls through to here and ends at a ";", like an unquoted value. This
    // matches decode(), which then takes the rest as typed.
    qsizetype end = raw.indexOf(';', from);
    if (end < 0 || end > lineEnd)
        end = lineEnd;
    while (end > from && isBlank(raw[end - 1]))
        --end;
    return end;
}

} // namespace

IniText::IniText(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // Splitting "a\nb\n" gives "a", "b" and an empty last piece. That piece is dropped, and
    // m_endsWithLineEnd lets bytes() restore the final '\n'.
    QList<QByteArray> pieces = bytes.split('\n');
    m_endsWithLineEnd = bytes.endsWith('\n');
    if (m_endsWithLineEnd)
        pieces.removeLast();
    // Only the first line decides the line end that added lines get.
    if (!pieces.isEmpty() && pieces.first().endsWith('\r'))
        m_lineEnd = "\r\n";

    QString section;
    m_lines.reserve(pieces.size());
    for (QByteArray &raw : pieces) {
        Line line;
        line.raw = std::move(raw);
        QByteArray text = withoutCarriageReturn(line.raw).trimmed();
        // The mark is stripped only for parsing; raw keeps it, so it is written back.
        if (m_lines.isEmpty() && text.startsWith("\xEF\xBB\xBF"))
            text = text.sliced(3).trimmed(); // the byte order mark some editors put first
        // The name is what lies between "[" and the first "]"; anything after it is ignored.
        if (text.startsWith('[') && text.contains(']')) {
            section = QString::fromUtf8(text.mid(1, text.indexOf(']') - 1)).trimmed();
            line.header = true;
        } else if (!text.startsWith(';') && !text.startsWith('#')) {
            // The "=" is looked for in raw, not in the trimmed text. A line whose first byte is
            // "=" holds no key.
            const qsizetype equals = line.raw.indexOf('=');
            if (equals > 0) {
                QByteArray key = line.raw.left(equals);
                if (m_lines.isEmpty() && key.startsWith("\xEF\xBB\xBF"))
                    key = key.sliced(3);
                line.key = QString::fromUtf8(key).trimmed();
                line.valueStart = equals + 1;
                while (line.valueStart < line.raw.size() && isBlank(line.raw[line.valueStart]))
                    ++line.valueStart;
                line.valueEnd = valueEnd(line.raw, line.valueStart);
            }
        }
        // Comment and blank lines also get the current section; setValue() uses this when placing
        // the blank line before a new section.
        line.section = section;
        m_lines.append(std::move(line));
    }
}

qsizetype IniText::find(const QString &section, const QString &key) const
{
    // Searching from the end makes the last of duplicate keys, or of repeated sections, the one
    // read and written.
    for (qsizetype i = m_lines.size() - 1; i >= 0; --i) {
        const Line &line = m_lines[i];
        if (!line.header && !line.key.isEmpty() && line.key == key && line.section == section)
            return i;
    }
    return -1;
}

std::optional<QString> IniText::value(const QString &section, const QString &key) const
{
    const qsizetype at = find(section, key);
    if (at < 0)
        return std::nullopt;
    const Line &line = m_lines[at];
    // Only the value span is decoded, without its comment and without the trailing blanks or CR. A
    // typed value gives nullopt, so it reads as missing.
    return decode(QString::fromUtf8(line.raw.sliced(line.valueStart, line.valueEnd - line.valueStart)));
}

void IniText::setValue(const QString &section, const QString &key, const QString &text)
{
    // bytes() adds the '\n' itself, so a CRLF file's lines keep only "\r".
    const QByteArray lineEnd = m_lineEnd.chopped(1); // what a line keeps of its end: "" or "\r"
    const qsizetype at = find(section, key);
    if (at >= 0) {
        Line &line = m_lines[at];
        // What follows the value stays when it is a "; comment" (and the line's end always).
        QByteArray rest = line.raw.mid(line.valueEnd);
        // Text after the value that is not a comment, such as ` junk` in `k="a" junk`, is dropped;
        // only a CR, if any, remains.
        if (!withoutCarriageReturn(rest).trimmed().isEmpty() && !rest.trimmed().startsWith(';'))
            rest = line.raw.endsWith('\r') ? "\r" : "";
        line.raw = line.raw.left(line.valueStart) + encode(text);
        // valueEnd follows the new value so that later reads and writes see the new span.
        line.valueEnd = line.raw.size();
        line.raw += rest;
        return;
    }

    Line added;
    added.section = section;
    added.key = key;
    added.raw = key.toUtf8() + '=';
    added.valueStart = added.raw.size();
    added.raw += encode(text);
    added.valueEnd = added.raw.size();
    added.raw += lineEnd;

    // After the last line that holds a value (or the header) of the section.
    qsizetype after = -1;
    // The new key goes after the section's last key or header line, so comment and blank lines
    // that end the section stay after it.
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines[i];
        if (line.section == section && (line.header || !line.key.isEmpty()))
            after = i;
    }
    if (after >= 0) {
        m_lines.insert(after + 1, added);
        // When the added line is the file's last, it still gets a line end, like every added line.
        if (after + 1 == m_lines.size() - 1)
            m_endsWithLineEnd = true;
        return;
    }

    // A blank line separates the new section from any content before it. It keeps the previous
    // section, so it is not counted as part of the new one.
    if (!m_lines.isEmpty() && !withoutCarriageReturn(m_lines.last().raw).trimmed().isEmpty()) {
        Line blank;
        blank.raw = lineEnd;
        blank.section = m_lines.last().section;
        m_lines.append(blank);
    }
    Line header;
    header.raw = '[' + section.toUtf8() + ']' + lineEnd;
    header.section = section;
    header.header = true;
    m_lines.append(header);
    m_lines.append(added);
    m_endsWithLineEnd = true;
}

QByteArray IniText::bytes() const
{
    QByteArray out;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        out += m_lines[i].raw;
        // Lines are joined with '\n', and the last line gets one only if the file as read ended
        // with one.
        if (i + 1 < m_lines.size() || m_endsWithLineEnd)
            out += '\n';
    }
    return out;
}

QByteArray IniText::encode(const QString &text)
{
    // A value is quoted when decode() would not read it as typed: blanks at its ends would be
    // trimmed, a leading '"' or '@' would be interpreted, and a ";" would start a comment.
    bool quote =
        text != text.trimmed() || text.startsWith(u'"') || text.startsWith(u'@') || text.contains(u';');
    for (const QChar c : text) {
        // Control characters, newline among them, force quoting because a raw '\n' would split the
        // line.
        if (c.unicode() < 0x20 || c == u'\x7f')
            quote = true;
    }
    if (!quote)
        return text.toUtf8();

    QString quoted(1, u'"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            quoted += QLatin1String("\\\"");
            break;
        case u'\\':
            quoted += QLatin1String("\\\\");
            break;
        case u'\n':
            quoted += QLatin1String("\\n");
            break;
        case u'\r':
            quoted += QLatin1String("\\r");
            break;
        case u'\t':
            quoted += QLatin1String("\\t");
            break;
        default:
            quoted += c;
        }
    }
    quoted += u'"';
    return quoted.toUtf8();
}

std::optional<QString> IniText::decode(const QString &raw)
{
    if (raw.startsWith(u'"')) {
        QString text;
        for (qsizetype i = 1; i < raw.size(); ++i) {
            const QChar c = raw[i];
            if (c == u'"')
                return text; // what follows the closing quote is no part of the value
            if (c == u'\\' && i + 1 < raw.size()) {
                const QChar next = raw[++i];
                text += next == u'n'   ? QChar(u'\n')
                        : next == u'r' ? QChar(u'\r')
                        : next == u't' ? QChar(u'\t')
                                       : next;
                continue;
            }
            text += c;
        }
        // Never closed: the opening quote was a slip; the rest is taken as typed.
        return raw.mid(1).trimmed();
    }
    // "@@x" reads as "@x".
    if (raw.startsWith(QLatin1String("@@")))
        return raw.mid(1);
    if (raw.startsWith(u'@')) {
        qsizetype i = 1;
        while (i < raw.size() && raw[i].isLetterOrNumber())
            ++i;
        // For "@ByteArray(abc)", i stops at the "(" at 10 in a size of 15, so the call slices 3
        // characters from 11, giving "abc".
        if (i > 1 && i < raw.size() && raw[i] == u'(') {
            if (raw.mid(1, i - 1) == u"ByteArray" && raw.endsWith(u')'))
                return raw.sliced(i + 1, raw.size() - i - 2);
            return std::nullopt; // a typed value: never decoded
        }
    }
    return raw;
}

} // namespace orvel::settings
