/*
 * Checks the monitor's token rendering of bytes and the protocol's frame and keystone entry
 * builders. renderTokens turns bytes into a text with one token for each byte and flags for the
 * legends that text needs. GrowingRendering, handed each new state of a buffer in turn, must give
 * the same display and legends as a whole rendering. makeFrame and keystoneEntry are compared with
 * fixed strings.
 */
#include "monitor/tokens.h"
#include "protocol/frame.h"
#include "protocol/keystone.h"

#include <QTest>

using namespace orvel;

class TokensTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rendersEachCharacter_data();
    void rendersEachCharacter();
    void everyByteHasATwoOrMoreCharacterToken();
    void stopsAtTheRenderLimit();
    void growingTextEqualsAWholeRendering_data();
    void growingTextEqualsAWholeRendering();
    void framesAndKeystoneEntries_data();
    void framesAndKeystoneEntries();
};

// A rendering starts with one blank and every byte adds its token and a blank, so "!" becomes " !
// "; CR adds " [CR]", a space shows as "_", and bytes outside 0x21 to 0x7A become "?".
void TokensTest::rendersEachCharacter_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("rendering");
    QTest::addColumn<bool>("ack");
    QTest::addColumn<bool>("cr");
    QTest::addColumn<bool>("space");

    QTest::newRow("empty") << QByteArray() << " " << false << false << false;
    QTest::newRow("ACK alone") << QByteArray("\x06") << "  [ACK] " << true << false << false;
    QTest::newRow("CR") << QByteArray("\r") << "  [CR] " << false << true << false;
    // LF shows as [LF] but sets no legend flag.
    QTest::newRow("LF, no legend") << QByteArray("\n") << "  [LF]  " << false << false << false;
    QTest::newRow("space") << QByteArray(" ") << " _ " << false << false << true;
    QTest::newRow("NUL") << QByteArray(1, '\0') << " ? " << false << false << false;
    QTest::newRow("0x1F") << QByteArray("\x1f") << " ? " << false << false << false;
    QTest::newRow("!") << QByteArray("!") << " ! " << false << false << false;
    // A real ? renders the same as an unprintable byte, so the text alone does not tell them
    // apart.
    QTest::newRow("? looks unprintable") << QByteArray("?") << " ? " << false << false << false;
    QTest::newRow("z") << QByteArray("z") << " z " << false << false << false;
    QTest::newRow("{") << QByteArray("{") << " ? " << false << false << false;
    QTest::newRow("~") << QByteArray("~") << " ? " << false << false << false;
    QTest::newRow("DEL 0x7F") << QByteArray("\x7f") << " ? " << false << false << false;
    QTest::newRow("0x80") << QByteArray("\x80") << " ? " << false << false << false;
    QTest::newRow("0xFF") << QByteArray("\xff") << " ? " << false << false << false;
    // Markup characters render as plain tokens, one for each byte.
    QTest::newRow("markup stays text") << QByteArray("<b>") << " < b > " << false << false << false;
    QTest::newRow("power query") << QByteArray("POWR????\r") << " P O W R ? ? ? ?  [CR] " << false << true
                                 << false;
    QTest::newRow("power on frame") << QByteArray("POWR   1\r") << " P O W R _ _ _ 1  [CR] " << false << true
                                    << true;
    QTest::newRow("reply") << QByteArray("   1\r") << " _ _ _ 1  [CR] " << false << true << true;
    // ACK, CR and LF each add a bracketed token; only ACK and CR set flags.
    QTest::newRow("ACK then CR LF") << QByteArray("\x06\r\n") << "  [ACK]  [CR]  [LF]  " << true << true
                                    << false;
}

void TokensTest::rendersEachCharacter()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, rendering);
    const monitor::Rendering r = monitor::renderTokens(text);
    QCOMPARE(r.text, rendering);
    QTEST(r.legends.ack, "ack");
    QTEST(r.legends.cr, "cr");
    QTEST(r.legends.space, "space");
}

void TokensTest::everyByteHasATwoOrMoreCharacterToken()
{
    // Renders each of the 256 byte values alone; 0x21 to 0x7A must render as themselves, ACK, CR,
    // LF and space are left to the data rows, and every other byte must give ?.
    for (int c = 0; c < 256; ++c) {
        const QString text = monitor::renderTokens(QByteArray(1, char(c))).text;
        const bool printable = c >= 0x21 && c <= 0x7A;
        if (printable)
            QCOMPARE(text, QStringLiteral(" %1 ").arg(QChar(c)));
        else if (c != 0x06 && c != 0x0D && c != 0x0A && c != 0x20)
            QCOMPARE(text, QStringLiteral(" ? "));
    }
}

void TokensTest::stopsAtTheRenderLimit()
{
    // Holds 5000 bytes beyond kRenderLimit; only the first kRenderLimit bytes render, each as a
    // letter and a blank, which makes 1 + 2 × kRenderLimit characters.
    const QByteArray longText(monitor::kRenderLimit + 5000, 'A');
    const QString text = monitor::renderTokens(longText).text;
    QCOMPARE(text.size(), 1 + 2 * monitor::kRenderLimit);
    QVERIFY(text.endsWith(QStringLiteral("A ")));
}

void TokensTest::growingTextEqualsAWholeRendering_data()
{
    // Each row is a sequence of texts handed over one after the other, as RxBuffer is at each
    // notification; "|" separates them, "~" stands for an emptied buffer.
    QTest::addColumn<QByteArray>("steps");

    QTest::newRow("reply in two pieces") << QByteArray("   |   1\r");
    // The fifth step puts a blank before POWR, so that text is not the previous one with bytes
    // added.
    QTest::newRow("one character at a time") << QByteArray("P|PO|POW|POWR| POWR\x06|POWR\x06\r");
    QTest::newRow("same text again") << QByteArray("ABC|ABC|ABCD");
    QTest::newRow("emptied then shorter") << QByteArray("ABCDEF|~|AB");
    QTest::newRow("replaced by another text of the same length") << QByteArray("ABCD|WXYZ|WXYZ1");
    QTest::newRow("legends gathered, then dropped") << QByteArray(" \x06|\x06 \r|\x06 \r\n|~|x");
}

void TokensTest::growingTextEqualsAWholeRendering()
{
    QFETCH(QByteArray, steps);
    monitor::GrowingRendering growing;
    QString display;
    // After each step the display and the legends must equal renderTokens of the same bytes,
    // whether the text grew, stayed the same, shrank or was replaced.
    for (QByteArray text : steps.split('|')) {
        if (text == "~")
            text.clear();
        const monitor::Legends legends = growing.extend(text, display);
        const monitor::Rendering whole = monitor::renderTokens(text);
        QCOMPARE(display, whole.text);
        QVERIFY(legends == whole.legends);
    }

    // Across the render limit, in pieces of every size, up to far beyond it.
    QByteArray text;
    // reset starts over after the rows above, so the long text builds from an empty display.
    growing.reset();
    // piece runs 1, 2, ..., 97 and then back to 1, and each byte is (size × 31 + piece) mod 256,
    // so pieces of many sizes and bytes of many values cross the render limit; only the final
    // display is compared.
    for (int piece = 1; text.size() < monitor::kRenderLimit + 1000; piece = piece % 97 + 1) {
        for (int i = 0; i < piece; ++i)
            text.append(char((text.size() * 31 + piece) % 256));
        growing.extend(text, display);
    }
    QCOMPARE(display, monitor::renderTokens(text).text);
}

void TokensTest::framesAndKeystoneEntries_data()
{
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("expected");
    // frame wraps makeFrame and entry wraps keystoneEntry, both turning a std::string into a
    // QString.
    const auto frame = [](const char *command) {
        return QString::fromStdString(protocol::makeFrame(command));
    };
    const auto entry = [](int i) { return QString::fromStdString(protocol::keystoneEntry(i)); };
    QTest::newRow("POWR   1 is nine bytes") << frame("POWR   1") << QStringLiteral("POWR   1\r");
    QTest::newRow("exactly one CR, never LF") << frame("POWR????") << QStringLiteral("POWR????\r");
    QTest::newRow("short text is not padded") << frame("AB") << QStringLiteral("AB\r");
    // Entry i shows 80 − i as a sign and two digits: entry 0 is +80, 75 is +05, 80 is 00 with a
    // blank for the sign, 81 is −01 and 160 is −80.
    QTest::newRow("entry 0") << entry(0) << QStringLiteral(" +80");
    QTest::newRow("entry 75") << entry(75) << QStringLiteral(" +05");
    QTest::newRow("entry 79") << entry(79) << QStringLiteral(" +01");
    QTest::newRow("entry 80 is zero") << entry(protocol::kKeystoneZeroEntry) << QStringLiteral("  00");
    QTest::newRow("entry 81") << entry(81) << QStringLiteral(" -01");
    QTest::newRow("entry 160") << entry(protocol::kKeystoneEntryCount - 1) << QStringLiteral(" -80");
}

void TokensTest::framesAndKeystoneEntries()
{
    QFETCH(QString, built);
    QFETCH(QString, expected);
    QCOMPARE(built, expected);
}

QTEST_GUILESS_MAIN(TokensTest)
#include "tst_tokens.moc"
