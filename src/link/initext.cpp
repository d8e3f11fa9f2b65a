/*
 * Parses INI-style bytes into a list of lines that keep their raw bytes, so one value can be read
 * or replaced and the text written back with every other line, comment and line end as it was. The
 * constructor tags each line with the section it lies in, whether it is a header and, for a key
 * line, its key and the offset where its value begins. find, value and setValue all work from
 * these tags, and bytes() joins the raw lines again. Values pass through encode on the way in and
 * decode on the way out.
 */
#include "link/initext.h"

namespace orvel::link {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray withoutCarriageReturn(const QByteArray &raw)
{
    return raw.endsWith('\r') ? raw.chopped(1) : raw;
}

} // namespace

IniText::IniText(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    QList<QByteArray> pieces = bytes.split('\n');
    // Split leaves an empty piece after a final '\n'. It is dropped here and remembered so bytes()
    // writes that line end again: "a=1\n" becomes the one line "a=1".
    m_endsWithLineEnd = bytes.endsWith('\n');
    if (m_endsWithLineEnd)
        pieces.removeLast();
    // Only the first line decides whether lines added later end in CR LF.
    if (!pieces.isEmpty() && pieces.first().endsWith('\r'))
        m_lineEnd = "\r\n";

    QString section;
    m_lines.reserve(pieces.size());
    for (QByteArray &raw : pieces) {
        Line line;
        line.raw = std::move(raw);
        const QByteArray text = withoutCarriageReturn(line.raw).trimmed();
        // The section name is the trimmed text between '[' and the first ']', and anything after
        // the ']' is ignored: "[ Port ] x" gives "Port".
        if (text.startsWith('[') && text.contains(']')) {
            section = QString::fromUtf8(text.mid(1, text.indexOf(']') - 1)).trimmed();
            line.header = true;
        } else if (!text.startsWith(';') && !text.startsWith('#')) {
            // A line whose '=' is its first byte has no key. valueStart skips the blanks after
            // '=', so a rewrite keeps the "key = " spacing as typed.
            const qsizetype equals = line.raw.indexOf('=');
            if (equals > 0) {
                line.key = QString::fromUtf8(line.raw.left(equals)).trimmed();
                line.valueStart = equals + 1;
                while (line.valueStart < line.raw.size() && isBlank(line.raw[line.valueStart]))
                    ++line.valueStart;
            }
        }
        // Every line, blank and comment lines included, carries its section, and lines before any
        // header carry the empty section. setValue relies on this when it picks where to insert.
        line.section = section;
        m_lines.append(std::move(line));
    }
}

qsizetype IniText::find(const QString &section, const QString &key) const
{
    // The search runs from the end, so a key repeated within a section resolves to its last
    // occurrence.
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
    // When decode gives nullopt for a typed value, that passes through, so such a value reads the
    // same as a missing key.
    return decode(QString::fromUtf8(withoutCarriageReturn(line.raw.mid(line.valueStart))).trimmed());
}

void IniText::setValue(const QString &section, const QString &key, const QString &text)
{
    const QByteArray lineEnd = m_lineEnd.chopped(1); // what a line keeps of its end: "" or "\r"
    const qsizetype at = find(section, key);
    if (at >= 0) {
        Line &line = m_lines[at];
        // Only the bytes after valueStart are replaced; the key, its spacing and the line's own CR
        // stay.
        line.raw = line.raw.left(line.valueStart) + encode(text) + (line.raw.endsWith('\r') ? "\r" : "");
        return;
    }

    Line added;
    added.section = section;
    added.key = key;
    added.raw = key.toUtf8() + '=';
    added.valueStart = added.raw.size();
    added.raw += encode(text) + lineEnd;

    // After the last line that holds a value (or the header) of the section.
    qsizetype after = -1;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines[i];
        if (line.section == section && (line.header || !line.key.isEmpty()))
            after = i;
    }
    if (after >= 0) {
        // When the new line lands last, the file is made to end with a line end so the added line
        // is terminated.
        m_lines.insert(after + 1, added);
        if (after + 1 == m_lines.size() - 1)
            m_endsWithLineEnd = true;
        return;
    }

    // A new section goes at the end, parted from non-blank text by one blank line. An empty file,
    // or one already ending in a blank line, gets none.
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
        if (i + 1 < m_lines.size() || m_endsWithLineEnd)
            out += '\n';
    }
    return out;
}

QByteArray IniText::encode(const QString &text)
{
    // Quoting is needed when reading back would change the text: outer spaces would be trimmed,
    // and a leading '"' or '@' would be taken as quoted or typed. It is also needed for any
    // control character.
    bool quote = text != text.trimmed() || text.startsWith(u'"') || text.startsWith(u'@');
    for (const QChar c : text) {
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
    // A quoted value ends at the first unescaped quote. \n, \r and \t become control characters,
    // and any other escaped character is kept as itself, so \" gives a quote.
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
        // "@Name(" marks a typed value, and only a closed @ByteArray(...) is unwrapped:
        // "@ByteArray(abc)" has '(' at 10 and size 15, giving sliced(11, 3) = "abc".
        if (i > 1 && i < raw.size() && raw[i] == u'(') {
            if (raw.mid(1, i - 1) == u"ByteArray" && raw.endsWith(u')'))
                return raw.sliced(i + 1, raw.size() - i - 2);
            return std::nullopt; // a typed value: never decoded
        }
    }
    return raw;
}

} // namespace orvel::link
