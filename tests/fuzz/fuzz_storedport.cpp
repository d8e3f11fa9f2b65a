// The stored port number as a hand edit or a damaged disk may leave it: any text.

#include "port/storedport.h"

#include <QRegularExpression>
#include <QString>

#include <cstdio>
#include <cstdlib>

using namespace orvel;

namespace {

[[noreturn]] void fail(const QString &text, std::optional<qint16> number, const char *what)
{
    std::fprintf(stderr, "\"%s\" read as %d: %s\n", qPrintable(text), number ? int(*number) : -1, what);
    std::abort();
}

void check(const QString &text)
{
    const std::optional<qint16> number = port::portNumberFromStoredText(text);
    if (number != port::portNumberFromStoredText(text))
        fail(text, number, "the same text gave another number");

    // Plain digits of a small number read as themselves, after any leading blanks.
    static const QRegularExpression plain(QStringLiteral("^[ \\t]*([0-9]{1,4})$"));
    const QRegularExpressionMatch match = plain.match(text);
    if (match.hasMatch() && number != qint16(match.captured(1).toInt()))
        fail(text, number, "plain digits");

    // Text that does not begin with a number (blanks and a sign aside) reads as 0.
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    const bool startsANumber = i < text.size() && ((text[i] >= u'0' && text[i] <= u'9') || text[i] == u'.');
    if (!startsANumber && number != qint16(0))
        fail(text, number, "no number, yet not 0");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    check(QString::fromUtf8(bytes));
    check(QString::fromLatin1(bytes));
    return 0;
}
