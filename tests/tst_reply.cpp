/*
 * Checks how the monitor turns a projector reply into a status line. Each row gives the last
 * command sent, normally ending in one CR, and the raw reply bytes. The reply is rendered into
 * display-token text by monitor::renderTokens, and protocol::interpretReply maps the command and
 * that text either to a status string or to nothing. When it returns nothing, the test keeps the
 * earlier status, so a row expecting the earlier text asserts that the frame left the status
 * alone. A second test checks the shape of the static status table against the list of status
 * queries and the fixed head length.
 */
#include "monitor/tokens.h"
#include "protocol/reply.h"

#include <QTest>

using namespace orvel;

// The reply interpretation as the monitor runs it: the reply bytes are rendered
// into display tokens, and the status comes from the head of that text.
class ReplyTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void interpretsTheReply_data();
    void interpretsTheReply();
    void everyStatusTextBeginsWithOneSpace();
};

// Every row built by the helper starts from the same earlier status " Earlier". A row whose
// expected text is that same string therefore passes only when interpretReply returned no status
// at all.
void ReplyTest::interpretsTheReply_data()
{
    QTest::addColumn<QByteArray>("lastCommand");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    const QString earlier = QStringLiteral(" Earlier");
    // The helper appends the CR that a sent frame carries. The rows built by hand at the end omit
    // the CR or add an LF after it, to show that only a command ending in exactly one CR is
    // interpreted.
    const auto row = [&](const char *name, const char *command, const QByteArray &reply,
                         const QString &after) {
        QTest::newRow(name) << QByteArray(command) + '\r' << reply << earlier << after;
    };

    // Every row of the status table.
    row("POWR 1", "POWR????", "   1\r", " Power ON");
    row("POWR 0", "POWR????", "   0\r", " Stand by");
    // A value with no row in the table yields no status, so the earlier one stays. TABN 3 is 1 +
    // 2, a sum of two listed codes, and is treated the same way.
    row("POWR 2 unchanged", "POWR????", "   2\r", earlier);
    row("TABN 0", "TABN   1", "   0\r", " Normal");
    row("TABN 1", "TABN   1", "   1\r", " Temp High");
    row("TABN 2", "TABN   1", "   2\r", " Fan Error");
    row("TABN 4", "TABN   1", "   4\r", " Cover Open");
    row("TABN 8", "TABN   1", "   8\r", " Lamp Life 5% or less");
    row("TABN 16", "TABN   1", "  16\r", " Lamp Burn-out");
    row("TABN 32", "TABN   1", "  32\r", " Lamp Ignition Failure");
    row("TABN 64", "TABN   1", "  64\r", " Temp Abnormally");
    row("TABN 3 (a sum) unchanged", "TABN   1", "   3\r", earlier);
    row("TLPS 0", "TLPS   1", "   0\r", " Power ON");
    row("TLPS 1", "TLPS   1", "   1\r", " Stand by");
    row("TLPS 2", "TLPS   1", "   2\r", " Stand by");
    row("TLPS 3", "TLPS   1", "   3\r", " Stand by");
    row("TLPS 4", "TLPS   1", "   4\r", " Stand by");
    row("TLPS 5 unchanged", "TLPS   1", "   5\r", earlier);
    row("TPOW 0", "TPOW   1", "   0\r", " Power ON");
    row("TPOW 1", "TPOW   1", "   1\r", " Power ON");
    row("TPOW 2", "TPOW   1", "   2\r", " Cooling");
    row("TPOW 3 unchanged", "TPOW   1", "   3\r", earlier);
    row("IRGB 1", "IRGB????", "   1\r", " Computer");
    row("IRGB 2", "IRGB????", "   2\r", " DVI");
    row("IRGB 3 error", "IRGB????", "   3\r", " Error");
    row("IVED 1", "IVED????", "   1\r", " S-Video");
    row("IVED 2", "IVED????", "   2\r", " Video");
    // A bare ACK, and below an empty reply, give " Error" for input queries, where status queries
    // leave the earlier text in place.
    row("IVED ACK error", "IVED????", "\x06", " Error");
    row("IMOD 1", "IMOD????", "   1\r", " RGB");
    row("IMOD 2", "IMOD????", "   2\r", " Video");
    row("IMOD empty error", "IMOD????", "", " Error");
    row("ICHK 1", "ICHK????", "   1\r", " Computer");
    row("ICHK 2", "ICHK????", "   2\r", " DVI");
    row("ICHK 3", "ICHK????", "   3\r", " S-Video");
    row("ICHK 4", "ICHK????", "   4\r", " Video");
    row("ICHK 5 error", "ICHK????", "   5\r", " Error");

    // Lamp figures: the head as shown, "_" read as a space, and the suffix.
    row("TLTT 1234", "TLTT   1", "1234\r", " 1 2 3 4   Hour");
    row("TLTM 1234", "TLTM   1", "1234\r", " 1 2 3 4 Minute");
    row("TLTL 1234", "TLTL   1", "1234\r", " 1 2 3 4");
    row("TLTL 85", "TLTL   1", "  85\r", "     8 5");
    // The figure is cut from a fixed span at the head of the rendered text. A two-digit reply
    // therefore brings the start of its CR token into the figure: "12\r" shows as " 1 2  [C"
    // before the suffix.
    row("TLTT short reply 12", "TLTT   1", "12\r", " 1 2  [C   Hour");
    row("TLTT reply beginning with ACK", "TLTT   1", "\x06", "  [ACK]    Hour");
    // Each of these four bytes, including '{' and '~' which sort after 'z', shows as "?" in the
    // figure.
    row("TLTT bytes above z", "TLTT   1", "\xff\x80{~\r", " ? ? ? ?   Hour");

    // Frames that are not interpreted.
    row("Lamp Quantity not interpreted", "TLPN   1", "   1\r", earlier);
    row("a set command", "POWR   1", "   1\r", earlier);
    row("a volume step", "VOUD +10", "   1\r", earlier);
    row("lower case is another frame", "powr????", "   1\r", earlier);
    QTest::newRow("nothing sent yet") << QByteArray() << QByteArray("   1\r") << earlier << earlier;
    QTest::newRow("a query without its CR")
        << QByteArray("POWR????") << QByteArray("   1\r") << earlier << earlier;
    QTest::newRow("a query with an LF after its CR")
        << QByteArray("POWR????\r\n") << QByteArray("   1\r") << earlier << earlier;
}

void ReplyTest::interpretsTheReply()
{
    QFETCH(QByteArray, lastCommand);
    QFETCH(QByteArray, reply);
    QFETCH(QString, before);
    QFETCH(QString, after);

    // interpretReply takes byte views, so the rendered token text is converted to Latin-1 bytes
    // first.
    const QByteArray rxd = monitor::renderTokens(reply).text.toLatin1();
    const std::optional<std::string> status =
        protocol::interpretReply(std::string_view(lastCommand.constData(), lastCommand.size()),
                                 std::string_view(rxd.constData(), rxd.size()));
    // An empty optional means the reply changed nothing, and the row's earlier text is what stays
    // on screen.
    const QString shown = status ? QString::fromStdString(*status) : before;
    QCOMPARE(shown, after);
}

void ReplyTest::everyStatusTextBeginsWithOneSpace()
{
    // Each status row must carry text with exactly one leading space, a head of kReplyHeadLength
    // characters, and a command that appears in kStatusQueries.
    for (const protocol::StatusRow &row : protocol::kStatusTable) {
        // The size check rules out a lone space; the second-character check rules out two leading
        // spaces.
        QVERIFY(row.text.size() > 1 && row.text[0] == ' ' && row.text[1] != ' ');
        QCOMPARE(int(row.head.size()), int(protocol::kReplyHeadLength));
        const bool known =
            std::any_of(std::begin(protocol::kStatusQueries), std::end(protocol::kStatusQueries),
                        [&](const protocol::StatusQuery &q) { return q.command == row.command; });
        QVERIFY(known);
    }
}

QTEST_GUILESS_MAIN(ReplyTest)
#include "tst_reply.moc"
