/*
 * Reads a script text line by line into a Script of steps and test cases, and collects errors
 * instead of stopping at the first. Each line is split into words and quoted texts, and its first
 * word selects a statement. Any Fault thrown while a line is handled is caught in run, turned into
 * an error with file, line and column, and the rest of that line is dropped. The Parser keeps the
 * state that spans lines: the stack of open test and repeat blocks, the current timeout and gap
 * that each new step copies, and the current line's tokens with a cursor that the helpers advance.
 * A repeat is unrolled when its "end" is read, and commands are checked against the protocol
 * catalog.
 */
#include "script/parser.h"

#include "port/seriallink.h"
#include "monitor/timerregimes.h"
#include "protocol/catalog.h"
#include "protocol/frame.h"
#include "protocol/reply.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace orvel::script {

QString ParseError::toString() const
{
    // Formats the error as "file:line:column: message", the layout compilers and editors commonly
    // use.
    return QStringLiteral("%1:%2:%3: %4").arg(where.file).arg(where.line).arg(where.column).arg(message);
}

std::chrono::milliseconds defaultStepLimit()
{
    // The limit a step gets when the script sets no timeout. It is the start-up regime's timer2,
    // dereferenced without a check, so that regime must carry a value.
    return *monitor::timerRegime(monitor::TimerMoment::StartUp).timer2;
}

namespace {

// The command code: the first four of a command's eight characters.
constexpr std::size_t kCodeLength = protocol::kCommandLength / 2;

// A fault on the line being read, at a byte offset into that line.
struct Fault
{
    // A byte offset into the current line, which at() turns into a character column.
    qsizetype offset;
    QString message;
};

// One word or quoted text of a line. For a text, value holds the decoded bytes and offsets holds
// one source position per decoded byte. For "a\x06b", value is a, 0x06, b and offsets point at the
// a, at the backslash and at the b, so a fault on any decoded byte can point back to what was
// written.
struct Token
{
    enum class Type
    {
        Word,
        Text,
    };
    Type type = Type::Word;
    QByteArray value;               // a text decoded: escapes undone
    qsizetype offset = 0;           // where the token starts in its line
    std::vector<qsizetype> offsets; // a text: where each decoded byte was written
};

bool sameWord(const QByteArray &word, std::string_view spelling)
{
    // Compares without regard to case by lowering only the written word, so each spelling must be
    // given in lower case. The size test ends most mismatches before anything is lowered.
    return word.size() == qsizetype(spelling.size()) &&
           word.toLower() == QByteArray(spelling.data(), qsizetype(spelling.size()));
}

// A text quoted in a message; a long one is cut, so that a hundred faults stay a screenful.
QString quoted(const QByteArray &bytes)
{
    // Bytes are shown one character each through Latin-1, so a cut at 60 never splits a character
    // in the message.
    constexpr qsizetype kLongestQuote = 60;
    if (bytes.size() <= kLongestQuote)
        return QStringLiteral("\"%1\"").arg(QString::fromLatin1(bytes));
    return QStringLiteral("\"%1...\"").arg(QString::fromLatin1(bytes.left(kLongestQuote)));
}

// Splits one line into words and quoted texts, up to its comment.
std::vector<Token> tokenize(const QByteArray &line)
{
    // The first Fault ends the whole line. No partial token list is returned, so the line yields
    // no statement.
    std::vector<Token> tokens;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        // Only the first byte of kCommentStart is compared, and only outside quotes: inside a text
        // the comment character is a plain byte.
        if (c == kCommentStart[0])
            break;
        Token token;
        token.offset = i;
        if (c != '"') {
            // A word also stops at a quote or a comment character, so send"X" gives two tokens, a
            // word and a text, with no space needed between them. Form feeds and vertical tabs are
            // not separators here.
            while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '"' &&
                   line[i] != kCommentStart[0] && line[i] != '\r')
                token.value.append(line[i++]);
            tokens.push_back(std::move(token));
            continue;
        }
        token.type = Token::Type::Text;
        ++i;
        bool closed = false;
        while (i < n) {
            const char d = line[i];
            if (d == '"') {
                closed = true;
                ++i;
                break;
            }
            if (d != '\\') {
                token.value.append(d);
                token.offsets.push_back(i++);
                continue;
            }
            const qsizetype escape = i;
            if (i + 1 >= n)
                throw Fault{escape, QStringLiteral("a \\ at the end of the line escapes nothing")};
            const char letter = line[i + 1];
            if (letter == 'x') {
                // Near the end of the line, mid returns fewer than two bytes, and the size test
                // turns that into the fault below rather than a read past the end.
                const QByteArray digits = line.mid(i + 2, 2);
                bool ok =
                    digits.size() == 2 && std::isxdigit(uchar(digits[0])) && std::isxdigit(uchar(digits[1]));
                if (!ok)
                    throw Fault{escape, QStringLiteral("\\x takes two hex digits, as in \\x06")};
                // Two checked hex digits parse to 0 through 255, which fits one byte.
                token.value.append(char(digits.toInt(&ok, 16)));
                // The decoded byte is placed at its backslash, so a fault on it points at the
                // escape.
                token.offsets.push_back(escape);
                // Skips the backslash, the x and the two digits.
                i += 4;
                continue;
            }
            const auto known = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                            [letter](const EscapeSpelling &e) { return e.letter == letter; });
            if (known == std::end(kEscapes))
                throw Fault{escape,
                            QStringLiteral("unknown escape \\%1; use \\r, \\n, \\t, \\\\, \\\" or \\xHH")
                                .arg(QString::fromLatin1(&letter, 1))};
            token.value.append(known->byte);
            token.offsets.push_back(escape);
            i += 2;
        }
        if (!closed)
            throw Fault{token.offset, QStringLiteral("the text in quotes is not closed on this line")};
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// The display's bracketed tokens in a text stand for their bytes.
QByteArray withTokensAsBytes(const QByteArray &text)
{
    // Scans left to right. At each position the kByteTokens spellings are tried in table order and
    // the first one that matches is replaced by its byte. Any other byte is copied as it stands.
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size();) {
        bool replaced = false;
        for (const TokenSpelling &token : kByteTokens) {
            if (text.mid(i, qsizetype(token.token.size())) ==
                QByteArray(token.token.data(), qsizetype(token.token.size()))) {
                bytes.append(token.byte);
                i += qsizetype(token.token.size());
                replaced = true;
                break;
            }
        }
        if (!replaced)
            bytes.append(text[i++]);
    }
    return bytes;
}

// The index of a placeholder left in a catalog template, when `command` is one not filled in.
std::optional<qsizetype> unfilledPlaceholder(const QByteArray &command)
{
    // Goes through the catalog entries that share the command's first four characters and compares
    // the positions after them, up to the shorter length. The first position where both the
    // template and the command hold one of %, # or * is returned. For a template ABCD%%%% and a
    // command ABCD12%4, the answer is 6.
    constexpr std::string_view kPlaceholders = "%#*";
    const std::string_view given(command.constData(), std::size_t(command.size()));
    for (const std::string_view entry : protocol::CommandCatalog) {
        const std::string_view templ = protocol::commandBeforeMarker(entry);
        if (given.size() < 4 || templ.size() < 4 || given.substr(0, 4) != templ.substr(0, 4))
            continue;
        for (std::size_t i = 4; i < std::min(given.size(), templ.size()); ++i) {
            if (kPlaceholders.find(templ[i]) != std::string_view::npos &&
                kPlaceholders.find(given[i]) != std::string_view::npos)
                return qsizetype(i);
        }
    }
    return std::nullopt;
}

// The catalog's commands, each once, in the catalog's order.
const std::vector<std::string_view> &catalogCommands()
{
    // Built once, on the first call, as a function-local static. The linear duplicate test costs a
    // pass over the list per entry, but only that one time.
    static const std::vector<std::string_view> commands = [] {
        std::vector<std::string_view> list;
        for (const std::string_view entry : protocol::CommandCatalog) {
            const std::string_view command = protocol::commandBeforeMarker(entry);
            if (std::find(list.begin(), list.end(), command) == list.end())
                list.push_back(command);
        }
        return list;
    }();
    return commands;
}

bool knownCode(std::string_view code)
{
    const std::vector<std::string_view> &commands = catalogCommands();
    // Only the first kCodeLength characters of each catalog command are compared, so the parameter
    // part never matters here.
    return std::any_of(commands.begin(), commands.end(),
                       [code](std::string_view c) { return c.substr(0, kCodeLength) == code; });
}


// The catalog command nearest to what was written; the first of the nearest ones.
std::string_view nearestCommand(const QByteArray &written)
{
    // The written text is cut to 64 bytes before the distances are computed, which bounds the cost
    // for a very long command. The strict comparison keeps the first of several equally near
    // commands. An empty catalog gives an empty view.
    const std::string_view given(written.constData(), std::size_t(std::min<qsizetype>(written.size(), 64)));
    std::string_view best;
    std::size_t bestDistance = std::size_t(-1);
    for (const std::string_view command : catalogCommands()) {
        const std::size_t distance = protocol::editDistance(given, command);
        if (distance < bestDistance) {
            best = command;
            bestDistance = distance;
        }
    }
    return best;
}

const protocol::StatusQuery *statusQuery(const QByteArray &command)
{
    const std::string_view given(command.constData(), std::size_t(command.size()));
    for (const protocol::StatusQuery &query : protocol::kStatusQueries) {
        // Matches the whole command exactly. The pointer refers into the static query table, so it
        // stays valid.
        if (query.command == given)
            return &query;
    }
    return nullptr;
}

// Every status text begins with one space; a script may leave it out.
QString statusText(const QByteArray &written)
{
    const QString text = QString::fromLatin1(written);
    // A script may write "X" or " X". Both end up as " X", the form the status table holds.
    return text.startsWith(u' ') ? text : u' ' + text;
}

// The status texts a query can show, or nothing where any text is possible (the lamp figures).
std::optional<QStringList> possibleStatuses(const protocol::StatusQuery &query)
{
    // Lamp figures have no list of texts, and checkStatus then accepts any text.
    if (query.rule == protocol::StatusRule::LampFigure)
        return std::nullopt;
    QStringList texts;
    for (const protocol::StatusRow &row : protocol::kStatusTable) {
        const QString text = QString::fromLatin1(row.text.data(), qsizetype(row.text.size()));
        // Rows for this command, each text once, in table order. A query with no rows and no error
        // rule gives an empty list, which refuses every text.
        if (row.command == query.command && !texts.contains(text))
            texts.append(text);
    }
    if (query.rule == protocol::StatusRule::TableOrError)
        texts.append(
            QString::fromLatin1(protocol::kErrorStatus.data(), qsizetype(protocol::kErrorStatus.size())));
    return texts;
}

bool isRxdWord(const QString &word)
{
    if (word == QLatin1String("[CR]") || word == QLatin1String("[ACK]") || word == QLatin1String("[LF]"))
        return true;
    // Apart from the three bracketed tokens, a word is one printable character from '!' (0x21) to
    // 'z' (0x7A). A space cannot appear inside a word, and {, |, } and ~ are refused.
    return word.size() == 1 && word[0].unicode() >= 0x21 && word[0].unicode() <= 0x7A;
}

// Builds the script for one text. The helpers consume m_tokens through m_at and report problems by
// throwing Fault, which run catches once per line.
class Parser
{
public:
    // The given limit only starts m_limit. A "set timeout" line replaces it for the steps that
    // follow.
    Parser(const QString &file, std::chrono::milliseconds defaultLimit) : m_limit(defaultLimit)
    {
        m_result.script.file = file;
    }

    ParseResult run(const QByteArray &text)
    {
        // Line by line, without a list of them all: a script of a million short lines costs no
        // more to read than one of them, and a line beyond any sensible length is not split up.
        qsizetype start = 0;
        // The condition includes start == size, so an empty text gives one empty line, and a text
        // ending in a newline gives a final empty line. Both produce no tokens and are skipped.
        for (int number = 1; start <= text.size(); ++number) {
            qsizetype end = text.indexOf('\n', start);
            if (end < 0)
                end = text.size();
            m_lineNumber = number;
            const qsizetype length = end - start;
            // On the last line end is text.size(), so start becomes size + 1 and the loop ends.
            start = end + 1;
            if (length > kLongestLine) {
                // Cleared so that at(0) gives column 1 without reading the previous line.
                m_line.clear();
                error(0, QStringLiteral("the line is %1 characters long; a line holds at most %2")
                             .arg(length)
                             .arg(kLongestLine));
                if (m_result.errors.size() > kMostErrors)
                    break;
                continue;
            }
            // Equal to mid of the old start, taken only after the length check, so an overlong
            // line is never copied.
            m_line = text.mid(end - length, length);
            try {
                // A line with only blanks or a comment gives no tokens and no statement.
                m_tokens = tokenize(m_line);
                m_at = 0;
                if (!m_tokens.empty())
                    statement();
            } catch (const Fault &fault) {
                // The fault drops the rest of the line, including any step that was still being
                // built.
                error(fault.offset, fault.message);
            }
            // Reading stops once the count passes kMostErrors, that is at 101 errors. The
            // unclosed-block errors below are still added after that.
            if (m_result.errors.size() > kMostErrors)
                break;
        }
        // Each block still open gets an error at its opening line, outermost first.
        for (const Open &open : m_open)
            m_result.errors.push_back({open.where, open.isTest
                                                       ? QStringLiteral("the test block has no \"end\"")
                                                       : QStringLiteral("the repeat block has no \"end\"")});
        return std::move(m_result);
    }

private:
    static constexpr std::size_t kMostErrors = 100;

    // One open block. count is the repeat count, and always 1 for a test. firstStep and firstTest
    // are the sizes of the script's lists when the block opened, so its contents are everything
    // added after them. For a test, firstTest is the test's own index.
    struct Open
    {
        bool isTest;
        Location where;
        long count;
        std::size_t firstStep;
        std::size_t firstTest;
    };

    Location at(qsizetype offset) const
    {
        // Columns count characters, so a UTF-8 character before the fault counts once.
        int column = 1;
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For a line starting
        // with é, stored as C3 A9, and a fault at offset 2, C3 counts and A9 does not, giving
        // column 2. The offset is clamped to the line length.
        for (qsizetype i = 0; i < std::min(offset, m_line.size()); ++i)
            column += (uchar(m_line[i]) & 0xC0) != 0x80;
        return {m_result.script.file, m_lineNumber, column};
    }

    void error(qsizetype offset, const QString &message) { m_result.errors.push_back({at(offset), message}); }

    bool atEnd() const { return m_at >= m_tokens.size(); }
    // Points just past the line's last byte, where a missing token would have been written.
    qsizetype endOffset() const { return m_tokens.empty() ? 0 : m_line.size(); }

    const Token &next(const QString &wanted)
    {
        if (atEnd())
            throw Fault{endOffset(), QStringLiteral("%1 is missing at the end of the line").arg(wanted)};
        // Consumes the token. A statement that ends too early faults at the end of the line and
        // names what was wanted there.
        return m_tokens[m_at++];
    }

    const Token &text(const QString &wanted)
    {
        const Token &token = next(wanted);
        if (token.type != Token::Type::Text)
            throw Fault{token.offset, QStringLiteral("%1 is expected here, in double quotes").arg(wanted)};
        return token;
    }

    bool nextIs(std::string_view word) const
    {
        // Looks ahead without consuming, and only a word can match, so a quoted "expect" is not
        // taken as the keyword.
        return !atEnd() && m_tokens[m_at].type == Token::Type::Word && sameWord(m_tokens[m_at].value, word);
    }

    void word(std::string_view spelling)
    {
        const QString wanted =
            QStringLiteral("\"%1\"").arg(QLatin1String(spelling.data(), qsizetype(spelling.size())));
        const Token &token = next(wanted);
        // Consumes a required keyword, case aside.
        if (token.type != Token::Type::Word || !sameWord(token.value, spelling))
            throw Fault{token.offset, QStringLiteral("%1 is expected here").arg(wanted)};
    }

    std::chrono::milliseconds duration(bool zeroAllowed)
    {
        const Token &token = next(QStringLiteral("a duration such as 500ms or 2s"));
        // The form is one to nine digits, an optional fraction of one to three digits, and letters
        // for the unit. The case-insensitive option also lets "2S" through, and sameWord then
        // lowers the unit.
        static const QRegularExpression form(QStringLiteral("^([0-9]{1,9}(?:\\.[0-9]{1,3})?)([a-z]*)$"),
                                             QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = form.match(QString::fromLatin1(token.value));
        // A quoted text is matched as well, but refused here by its type.
        if (token.type != Token::Type::Word || !match.hasMatch())
            throw Fault{token.offset, QStringLiteral("a duration such as 500ms or 2s is expected here")};
        const QByteArray unit = match.captured(2).toLatin1();
        const auto spelling = std::find_if(std::begin(kDurationUnits), std::end(kDurationUnits),
                                           [&unit](const UnitSpelling &u) { return sameWord(unit, u.word); });
        if (spelling == std::end(kDurationUnits))
            throw Fault{token.offset, QStringLiteral("give the duration a unit: ms, s or min, as in 500ms")};
        const double ms = match.captured(1).toDouble() * spelling->milliseconds;
        // Checked on the double before rounding, so llround never gets a value too large for the
        // count. With a unit of 1000 ms, "1.5s" gives 1500 ms.
        if (ms > double(kLongestDuration.count()))
            throw Fault{token.offset, QStringLiteral("a duration of more than a day is not taken")};
        const auto value = std::chrono::milliseconds(std::llround(ms));
        // Rounding can give zero. For example "0.4ms" becomes 0 ms and is refused wherever zero is
        // not allowed.
        if (!zeroAllowed && value <= 0ms)
            throw Fault{token.offset, QStringLiteral("this duration must be longer than 0 ms")};
        return value;
    }

    void expectEnd()
    {
        if (!atEnd())
            throw Fault{m_tokens[m_at].offset, QStringLiteral("nothing more is expected on this line")};
    }

    // Copies the timeout, gap and enclosing test at the moment the statement is read, so a later
    // "set" line changes only later steps. The location is that of the statement's first word.
    Step step(StepKind kind)
    {
        Step step;
        step.kind = kind;
        step.where = at(m_tokens.front().offset);
        step.source = QString::fromUtf8(sourceText());
        step.limit = m_limit;
        step.gap = m_gap;
        step.test = currentTest();
        return step;
    }

    // The statement as written: from its first token to the end of its last.
    QByteArray sourceText() const
    {
        // For a trailing text, the scan runs from just after its last decoded byte to the next
        // quote, and the quote is kept. For a trailing word, the cut is at the word's last byte.
        // Whatever follows, such as a comment, is dropped.
        qsizetype end = m_line.size();
        // Cut the comment: the first "#" after the last token's start that is outside quotes.
        const Token &last = m_tokens.back();
        qsizetype i = last.offset;
        if (last.type == Token::Type::Text) {
            i = last.offsets.empty() ? last.offset + 1 : last.offsets.back() + 1;
            while (i < m_line.size() && m_line[i] != '"')
                ++i;
            end = std::min(end, i + 1);
        } else {
            end = std::min(end, last.offset + last.value.size());
        }
        return m_line.mid(m_tokens.front().offset, end - m_tokens.front().offset).trimmed();
    }

    // A test cannot hold another, and a repeat copies its tests only when it ends,
    // so an open test is always the last one made.
    int currentTest() const
    {
        // Gives -1 outside any test, so steps between tests belong to none.
        const bool inTest =
            std::any_of(m_open.begin(), m_open.end(), [](const Open &open) { return open.isTest; });
        return inTest ? int(m_result.script.tests.size()) - 1 : -1;
    }

    // A command as the Command List sends it: the text before its first "[".
    QByteArray command(const Token &token)
    {
        // Anything from the first "[" on is dropped. For example "ABCD1234[CR]" sends "ABCD1234",
        // and the CR is added elsewhere.
        const QByteArray sent =
            token.value.left(token.value.indexOf('[') < 0 ? token.value.size() : token.value.indexOf('['));
        if (sent.isEmpty())
            throw Fault{token.offset, QStringLiteral("the command is empty")};
        for (qsizetype i = 0; i < sent.size(); ++i) {
            // sent is a prefix of the decoded value, so every index i has an entry in
            // token.offsets.
            if (uchar(sent[i]) < 0x20)
                throw Fault{token.offsets[std::size_t(i)],
                            QStringLiteral("a command holds no control characters (the CR is added); "
                                           "send bytes with \"raw\"")};
        }
        // The placeholder index lies inside sent, so it also lies inside offsets.
        if (const std::optional<qsizetype> placeholder = unfilledPlaceholder(sent))
            throw Fault{
                token.offsets[std::size_t(*placeholder)],
                QStringLiteral("%1 is a template with its placeholders left in: replace each %, # and *")
                    .arg(quoted(sent))};
        // Runs last, so that control bytes and unfilled templates get their own, more precise
        // messages first.
        checkShape(sent, token);
        return sent;
    }

    // A command is a frame's eight characters, its code one the catalog holds: anything else
    // is certainly wrong, and would only muddle the real code's reply times. "raw" sends it on purpose.
    void checkShape(const QByteArray &sent, const Token &token)
    {
        // Looked for only when there is a fault to tell: it compares with every command of the catalog.
        const auto nearest = [&sent] {
            return QStringLiteral("; the nearest command of the catalog is \"%1\" (send other bytes on "
                                  "purpose with \"raw\")")
                .arg(QLatin1String(nearestCommand(sent)));
        };
        for (qsizetype i = 0; i < sent.size(); ++i) {
            if (uchar(sent[i]) > 0x7E)
                throw Fault{token.offsets[std::size_t(i)],
                            QStringLiteral("a command is ASCII text, as every code and parameter is") +
                                nearest()};
        }
        if (std::size_t(sent.size()) != protocol::kCommandLength)
            throw Fault{token.offset,
                        QStringLiteral("%1 has %2 characters; a command has eight, a four-character code "
                                       "and a four-character parameter field")
                                .arg(quoted(sent))
                                .arg(sent.size()) +
                            nearest()};
        const std::string_view code(sent.constData(), kCodeLength);
        if (!knownCode(code))
            throw Fault{token.offset, QStringLiteral("%1 is not a command code of the catalog")
                                              .arg(quoted(sent.left(qsizetype(kCodeLength)))) +
                                          nearest()};
    }

    // The whole clause is optional, and without "expect" the default Expectation is returned.
    // knownCommand is true for "send", whose command has passed checkShape, and false for "raw",
    // which skips the status-query check. Kinds that take no text return right after their word.
    Expectation expectation(const QByteArray &command, bool knownCommand)
    {
        Expectation expect;
        if (!nextIs(kExpectWord))
            return expect;
        ++m_at;
        const Token &kind =
            next(QStringLiteral("what to expect (ack, status, reply, rxd, match, nothing, any)"));
        const auto spelling =
            std::find_if(std::begin(kExpectations), std::end(kExpectations),
                         [&kind](const ExpectSpelling &e) { return sameWord(kind.value, e.word); });
        if (kind.type != Token::Type::Word || spelling == std::end(kExpectations))
            throw Fault{kind.offset,
                        QStringLiteral("expect ack, status, reply, rxd, match, nothing or any, not %1")
                            .arg(quoted(kind.value))};
        expect.kind = spelling->expect;
        if (!spelling->takesText)
            return expect;
        const Token &value =
            text(QStringLiteral("the expected %1").arg(QLatin1String(spelling->word.data())));
        switch (expect.kind) {
        case Expect::Status: {
            expect.text = statusText(value.value);
            // A raw frame may expect any status text, because its bytes need not be a catalog
            // query.
            if (!knownCommand)
                break;
            const protocol::StatusQuery *query = statusQuery(command);
            if (!query)
                throw Fault{kind.offset,
                            QStringLiteral("%1 is not one of the status queries: its reply has no "
                                           "status text")
                                .arg(quoted(command))};
            checkStatus(*query, expect.text, value.offset);
            break;
        }
        case Expect::Reply:
            // An empty reply is refused because "expect nothing" says the same thing.
            expect.bytes = withTokensAsBytes(value.value);
            if (expect.bytes.isEmpty())
                throw Fault{value.offset, QStringLiteral("an empty reply: write expect nothing")};
            break;
        case Expect::Rxd: {
            expect.text = QString::fromLatin1(value.value);
            // Each whitespace-separated word must be one display token, and empty words from runs
            // of spaces are skipped.
            expect.words = expect.text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            if (expect.words.isEmpty())
                throw Fault{value.offset, QStringLiteral("an empty display: write expect nothing")};
            for (const QString &w : expect.words) {
                if (!isRxdWord(w))
                    throw Fault{value.offset,
                                QStringLiteral("%1 is no display token: write one character per "
                                               "byte (_ for a space), [CR], [ACK] or [LF]")
                                    .arg(quoted(w.toLatin1()))};
            }
            break;
        }
        case Expect::Match: {
            expect.text = QString::fromLatin1(value.value);
            const QRegularExpression pattern(expect.text);
            if (!pattern.isValid()) {
                // The error offset counts characters of the Latin-1 pattern, one per decoded byte,
                // so it indexes offsets directly. It is clamped to the last byte, and an empty
                // offsets list falls back to the text's start.
                const qsizetype where =
                    std::min<qsizetype>(pattern.patternErrorOffset(), value.offsets.size() - 1);
                throw Fault{where >= 0 ? value.offsets[std::size_t(where)] : value.offset,
                            QStringLiteral("the pattern is not valid: %1").arg(pattern.errorString())};
            }
            break;
        }
        default:
            break;
        }
        return expect;
    }

    void checkStatus(const protocol::StatusQuery &query, const QString &wanted, qsizetype offset)
    {
        const std::optional<QStringList> possible = possibleStatuses(query);
        // Lamp-figure queries give no list, so any wanted text passes them. Otherwise the message
        // lists every text the query can show.
        if (possible && !possible->contains(wanted)) {
            QStringList shown;
            for (const QString &t : *possible)
                shown.append(u'"' + t + u'"');
            throw Fault{offset,
                        QStringLiteral("%1 never shows \"%2\"; it shows %3")
                            .arg(QString::fromLatin1(query.command.data(), qsizetype(query.command.size())),
                                 wanted, shown.join(QStringLiteral(", ")))};
        }
    }

    void within(Step &step)
    {
        if (!nextIs(kWithinWord))
            return;
        ++m_at;
        // Replaces only this step's limit. A zero limit is refused.
        step.limit = duration(false);
    }

    // Steps and test cases so far, every repeat unrolled.
    std::size_t expandedSize() const { return m_result.script.steps.size() + m_result.script.tests.size(); }

    void add(Step &&step)
    {
        // Offset 0 points at column 1, since the limit belongs to the script and not to one token.
        if (expandedSize() >= kMostSteps)
            throw Fault{0,
                        QStringLiteral("the script has more than %1 steps and test cases").arg(kMostSteps)};
        m_result.script.steps.push_back(std::move(step));
    }

    void statement()
    {
        // Consumes the keyword, so the handlers below start at the token after it.
        const Token &first = m_tokens[m_at++];
        const auto spelling =
            std::find_if(std::begin(kStatements), std::end(kStatements),
                         [&first](const KeywordSpelling &s) { return sameWord(first.value, s.word); });
        if (first.type != Token::Type::Word || spelling == std::end(kStatements))
            throw Fault{first.offset,
                        QStringLiteral("unknown step %1: a line begins with test, repeat, end, set, "
                                       "send, raw, pause or wait")
                            .arg(quoted(first.value))};
        switch (spelling->keyword) {
        case Keyword::Test:
            openTest();
            break;
        case Keyword::Repeat:
            openRepeat();
            break;
        case Keyword::End:
            expectEnd();
            // The line is checked before closing, so "end extra" is refused and the block stays
            // open.
            closeBlock(first.offset);
            break;
        case Keyword::Set:
            setting();
            break;
        case Keyword::Send: {
            // The order of calls fixes the grammar: the command, then an optional expect clause,
            // then an optional within clause, then nothing more.
            Step s = step(StepKind::Send);
            s.bytes = command(text(QStringLiteral("the command")));
            s.expect = expectation(s.bytes, true);
            within(s);
            expectEnd();
            add(std::move(s));
            break;
        }
        case Keyword::Raw: {
            Step s = step(StepKind::Raw);
            s.bytes = rawBytes();
            s.expect = expectation(s.bytes, false);
            within(s);
            expectEnd();
            add(std::move(s));
            break;
        }
        case Keyword::Pause: {
            Step s = step(StepKind::Pause);
            s.total = duration(true);
            expectEnd();
            add(std::move(s));
            break;
        }
        case Keyword::Wait:
            waitUntil();
            break;
        }
    }

    QByteArray rawBytes()
    {
        // There are two forms. One is a quoted text with bracketed byte tokens. The other is "hex"
        // followed by digit groups, read until the end of the line, a quoted text, "expect" or
        // "within".
        if (!nextIs(kHexWord)) {
            const Token &token = text(QStringLiteral("the bytes"));
            const QByteArray bytes = withTokensAsBytes(token.value);
            if (bytes.isEmpty())
                throw Fault{token.offset, QStringLiteral("there are no bytes to send")};
            checkFrameSize(bytes, token.offset);
            return bytes;
        }
        const qsizetype hexAt = m_tokens[m_at++].offset;
        QByteArray digits;
        while (!atEnd() && m_tokens[m_at].type == Token::Type::Word && !nextIs(kExpectWord) &&
               !nextIs(kWithinWord)) {
            const Token &group = m_tokens[m_at++];
            for (const char c : group.value) {
                if (!std::isxdigit(uchar(c)))
                    throw Fault{
                        group.offset,
                        QStringLiteral("%1 is not hex: write bytes as 50 4F 0D").arg(quoted(group.value))};
            }
            // Groups must each have an even number of digits and are joined, so 50 4F0D gives the
            // bytes 50 4F 0D.
            if (group.value.size() % 2 != 0)
                throw Fault{group.offset,
                            QStringLiteral("%1 has an odd number of hex digits").arg(quoted(group.value))};
            digits += group.value;
        }
        if (digits.isEmpty())
            throw Fault{hexAt, QStringLiteral("hex bytes are expected after \"hex\", as in 50 4F 0D")};
        const QByteArray bytes = QByteArray::fromHex(digits);
        checkFrameSize(bytes, hexAt);
        return bytes;
    }

    // The line refuses a frame larger than its output queue whole, every time it is sent.
    static void checkFrameSize(const QByteArray &bytes, qsizetype offset)
    {
        // Both raw forms pass through this check, so no step can hold a frame the link would
        // refuse.
        if (bytes.size() > port::SerialLink::kOutputQueueLimit)
            throw Fault{offset, QStringLiteral("%1 bytes are more than the line's output queue holds (%2): "
                                               "the frame could never be sent")
                                    .arg(bytes.size())
                                    .arg(port::SerialLink::kOutputQueueLimit)};
    }

    void waitUntil()
    {
        // Reads: wait until "query" is [not] "text", then "every" and "within" clauses in either
        // order, each at most once. The loop at the end consumes the rest of the line, so no
        // expectEnd is needed.
        Step s = step(StepKind::WaitUntil);
        word(kUntilWord);
        const Token &query = text(QStringLiteral("the status query"));
        // command() applies the full send checks first, and the query must then also be one of the
        // status queries.
        s.bytes = command(query);
        const protocol::StatusQuery *known = statusQuery(s.bytes);
        if (!known)
            throw Fault{query.offset,
                        QStringLiteral("%1 is not one of the status queries").arg(quoted(s.bytes))};
        word(kIsWord);
        if (nextIs(kNotWord)) {
            ++m_at;
            s.expect.negated = true;
        }
        const Token &wanted = text(QStringLiteral("the status text"));
        s.expect.kind = Expect::Status;
        s.expect.text = statusText(wanted.value);
        checkStatus(*known, s.expect.text, wanted.offset);
        // The defaults hold unless a clause below replaces them.
        s.interval = kDefaultPollInterval;
        s.total = kDefaultWaitLimit;
        bool every = false;
        bool limit = false;
        while (!atEnd()) {
            const Token &clause = m_tokens[m_at];
            if (nextIs(kEveryWord) && !every) {
                ++m_at;
                s.interval = duration(false);
                every = true;
            } else if (nextIs(kWithinWord) && !limit) {
                ++m_at;
                s.total = duration(false);
                limit = true;
            } else {
                throw Fault{clause.offset,
                            QStringLiteral("\"every\" or \"within\" (each once) is expected here")};
            }
        }
        add(std::move(s));
    }

    void setting()
    {
        const Token &name = next(QStringLiteral("\"timeout\" or \"gap\""));
        const auto spelling =
            std::find_if(std::begin(kSettings), std::end(kSettings),
                         [&name](const SettingSpelling &s) { return sameWord(name.value, s.word); });
        if (name.type != Token::Type::Word || spelling == std::end(kSettings))
            throw Fault{name.offset,
                        QStringLiteral("set timeout or set gap, not %1").arg(quoted(name.value))};
        // A gap may be zero, but a timeout must be longer than 0 ms.
        const std::chrono::milliseconds value = duration(spelling->setting == Setting::Gap);
        expectEnd();
        (spelling->setting == Setting::Timeout ? m_limit : m_gap) = value;
    }

    void openTest()
    {
        // The offset of the "test" keyword, which is where errors about the block point.
        const qsizetype offset = m_tokens.front().offset;
        const Token &name = text(QStringLiteral("the test's name"));
        expectEnd();
        const QString title = QString::fromUtf8(name.value).trimmed();
        if (title.isEmpty())
            throw Fault{name.offset, QStringLiteral("a test needs a name")};
        for (const Open &open : m_open) {
            if (open.isTest)
                throw Fault{offset, QStringLiteral("a test block cannot hold another; \"end\" the first")};
        }
        // A test counts toward kMostSteps just as a step does.
        if (expandedSize() >= kMostSteps)
            throw Fault{offset,
                        QStringLiteral("the script has more than %1 steps and test cases").arg(kMostSteps)};
        m_result.script.tests.push_back({title, at(offset)});
        // The test's own index becomes firstTest, so currentTest and closeBlock both find it. A
        // test may sit inside a repeat, but not inside another test.
        m_open.push_back(
            {true, at(offset), 1, m_result.script.steps.size(), m_result.script.tests.size() - 1});
    }

    void openRepeat()
    {
        const qsizetype offset = m_tokens.front().offset;
        const Token &count = next(QStringLiteral("a count"));
        bool ok = false;
        const long times = count.value.toLong(&ok);
        // toLong refuses a word that is not a whole number, and the range check bounds the count
        // used by the unrolling.
        if (count.type != Token::Type::Word || !ok || times < 1 || times > kLargestCount)
            throw Fault{count.offset,
                        QStringLiteral("a count from 1 to %1 is expected here").arg(kLargestCount)};
        if (nextIs(kTimesWord))
            ++m_at;
        expectEnd();
        // firstTest is the index the next test will get, so only tests opened inside this repeat
        // are copied.
        m_open.push_back(
            {false, at(offset), times, m_result.script.steps.size(), m_result.script.tests.size()});
    }

    void closeBlock(qsizetype offset)
    {
        if (m_open.empty())
            throw Fault{offset, QStringLiteral("\"end\" without a test or repeat block to end")};
        const Open open = m_open.back();
        m_open.pop_back();
        // The contents of a test or of a single repeat are already in place, so there is nothing
        // to copy.
        if (open.isTest || open.count == 1)
            return;
        Script &script = m_result.script;
        const std::size_t stepCount = script.steps.size() - open.firstStep;
        const std::size_t testCount = script.tests.size() - open.firstTest;
        // Counted before anything is copied: a repeat of a repeat of an empty test is a trillion cases.
        const std::size_t copies = std::size_t(open.count - 1);
        // add and openTest keep expandedSize at or below kMostSteps, so the subtraction cannot
        // wrap. For a repeat of 3 holding 2 steps and 1 test, copies is 2 and the block adds 6.
        if ((stepCount + testCount) * copies > kMostSteps - expandedSize())
            throw Fault{offset,
                        QStringLiteral("the repeat of line %1 makes more than %2 steps and test cases")
                            .arg(open.where.line)
                            .arg(kMostSteps)};
        // An inner repeat is unrolled before the outer one ends, so nested counts multiply.
        for (long copy = 1; copy < open.count; ++copy) {
            const int base = int(script.tests.size());
            for (std::size_t t = 0; t < testCount; ++t)
                script.tests.push_back(script.tests[open.firstTest + t]);
            for (std::size_t i = 0; i < stepCount; ++i) {
                Step s = script.steps[open.firstStep + i];
                // A step whose test lies inside the repeat is moved to the matching copy of that
                // test. With firstTest 2 and base 5, test 3 becomes 6. Steps of an enclosing test,
                // and steps with -1, keep their index.
                if (s.test >= int(open.firstTest))
                    s.test = s.test - int(open.firstTest) + base;
                script.steps.push_back(std::move(s));
            }
        }
    }

    // The result under construction, moved out by run.
    ParseResult m_result;
    // The stack of open blocks, with the innermost last.
    std::vector<Open> m_open;
    // The current timeout and gap, copied into each new step by step().
    std::chrono::milliseconds m_limit;
    std::chrono::milliseconds m_gap{0};
    QByteArray m_line;
    int m_lineNumber = 0;
    std::vector<Token> m_tokens;
    // The index of the next unread token in m_tokens, reset to zero for each line.
    std::size_t m_at = 0;
};

} // namespace

ParseResult parseScript(const QByteArray &text, const QString &file, std::chrono::milliseconds defaultLimit)
{
    // Each call uses a fresh Parser, so no settings or blocks carry over from one script to the
    // next.
    return Parser(file, defaultLimit).run(text);
}

} // namespace orvel::script
