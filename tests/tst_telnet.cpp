/*
 * Checks the Telnet layer used for line links: encode's escaping of 0xFF, the Decoder that strips
 * commands out of a byte stream and reports negotiations and subnegotiations to a Receiver,
 * LineSettings text reading and writing, and the Session that greets the server, answers its
 * requests and asks for serial line settings over option 44. Most cases are data-driven: a _data
 * slot fills rows, and the paired slot fetches them, builds a fresh Decoder or Session and
 * compares its output bytes, recorded events, Settings state and refusal text.
 */
#include "line/telnet.h"

#include <QTest>

using namespace orvel::line;

namespace {

// Builds a byte array from integer values so tests can write Telnet bytes such as 255 directly;
// each value is narrowed to char, so 255 becomes the byte 0xFF.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int value : values)
        out.append(char(value));
    return out;
}

// Returns the 256 byte values 0x00 to 0xFF in order, so a test can check that encoding and
// decoding lose or alter no value.
QByteArray allByteValues()
{
    QByteArray out;
    for (int i = 0; i < 256; ++i)
        out.append(char(i));
    return out;
}

// What the decoder hands on besides the data, written down in order.
struct Recorder final : telnet::Decoder::Receiver
{
    // Records 'N', the verb and the option, so IAC WILL 3 becomes N 251 3; the decoder hands on
    // the verb without its IAC.
    void negotiation(std::uint8_t verb, std::uint8_t option) override
    {
        events += QByteArray("N") + char(verb) + char(option);
    }
    // Records 'S', the option, the payload after the option with doubled 0xFF already undone, and
    // a '|' that marks where each subnegotiation ended.
    void subnegotiation(std::uint8_t option, QByteArrayView payload) override
    {
        events += QByteArray("S") + char(option) + payload.toByteArray() + QByteArray("|");
    }
    // Every event in arrival order, compared whole against a row's expected bytes; it stays empty
    // when the decoder reported nothing.
    QByteArray events;
};

// The server's confirmation of one setting.
QByteArray confirmation(int setting, QByteArray value)
{
    // Builds IAC SB 44, the setting code plus 100, the encoded value and IAC SE, so
    // confirmation(1, ...) carries code 101; encode doubles any 0xFF in the value as on the wire.
    return bytes({255, 250, 44, 100 + setting}) + telnet::encode(value) + bytes({255, 240});
}

// The five confirmations of the session's default request: 9600 baud as 0x00 0x00 0x25 0x80, then
// code 8, 1, 1 and 1. Each confirmation of settings 2 to 5 is seven bytes long.
const QByteArray kConfirmAll = confirmation(1, bytes({0, 0, 0x25, 0x80})) + confirmation(2, bytes({8})) +
                               confirmation(3, bytes({1})) + confirmation(4, bytes({1})) +
                               confirmation(5, bytes({1}));

} // namespace

// Each private slot is a Qt Test case; a slot ending in _data supplies the rows for the slot of
// the same name without that suffix.
class TelnetTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encodeDoublesTheEscapeByte_data();
    void encodeDoublesTheEscapeByte();
    void decoderKeepsOnlyTheProjectorsBytes_data();
    void decoderKeepsOnlyTheProjectorsBytes();
    void everyByteValueSurvivesTheRoundTrip();
    void sessionAsksForTheLineSettingsOnceTheServerAgrees();
    void lineSettingsAreReadWrittenAndAsked_data();
    void lineSettingsAreReadWrittenAndAsked();
    void sessionChecksTheServersConfirmations_data();
    void sessionChecksTheServersConfirmations();
    void sessionRefusesWhatItDoesNotWant_data();
    void sessionRefusesWhatItDoesNotWant();
};

// Only 0xFF is doubled; bytes such as 240, 250 and 254, which are Telnet command codes only after
// an IAC, pass through unchanged.
void TelnetTest::encodeDoublesTheEscapeByte_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("a frame") << QByteArray("POWR????\r") << QByteArray("POWR????\r");
    QTest::newRow("one 0xFF") << bytes({255}) << bytes({255, 255});
    QTest::newRow("0xFF between") << bytes({'A', 255, 'B', 255, 255})
                                  << bytes({'A', 255, 255, 'B', 255, 255, 255, 255});
    QTest::newRow("control bytes stay")
        << bytes({0, 13, 10, 240, 250, 254}) << bytes({0, 13, 10, 240, 250, 254});
}

void TelnetTest::encodeDoublesTheEscapeByte()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);
    QCOMPARE(telnet::encode(data), wire);
}

// Rows give a raw stream, the data bytes that must remain after decoding, and the Recorder events
// it must produce.
void TelnetTest::decoderKeepsOnlyTheProjectorsBytes_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("events");

    QTest::newRow("plain reply") << QByteArray("   1\r") << QByteArray("   1\r") << QByteArray();
    QTest::newRow("escaped 0xFF") << bytes({'a', 255, 255, 'b'}) << bytes({'a', 255, 'b'}) << QByteArray();
    // IAC WILL 3 and IAC DONT 1 are each removed as three bytes and reported as a negotiation; the
    // data around them is kept.
    QTest::newRow("negotiation removed") << bytes({'a', 255, 251, 3, 'b', 255, 254, 1}) << QByteArray("ab")
                                         << bytes({'N', 251, 3, 'N', 254, 1});
    // NOP, GA, DM and a lone SE carry no option byte: they are dropped without an event, and only
    // x and y remain.
    QTest::newRow("commands without option removed")
        << bytes({255, 241, 'x', 255, 249, 255, 242, 'y', 255, 240}) << QByteArray("xy") << QByteArray();
    QTest::newRow("subnegotiation removed") << bytes({'1', 255, 250, 44, 106, 0x60, 255, 240, '\r'})
                                            << QByteArray("1\r") << bytes({'S', 44, 106, 0x60, '|'});
    // Inside a subnegotiation IAC IAC is still one 0xFF, so the payload is 255 0 255 and only the
    // final IAC SE closes it.
    QTest::newRow("0xFF inside a subnegotiation")
        << bytes({255, 250, 44, 101, 255, 255, 0, 255, 255, 255, 240}) << QByteArray()
        << bytes({'S', 44, 101, 255, 0, 255, '|'});
    // An IAC WILL arriving before IAC SE ends the open subnegotiation without an S event; the
    // negotiation is reported and the later z is data again.
    QTest::newRow("subnegotiation never closed")
        << bytes({255, 250, 44, 101, 1, 2, 255, 251, 0, 'z'}) << QByteArray("z") << bytes({'N', 251, 0});
    // Every byte value, escaped by encode, must decode back to itself, which ties encode and
    // Decoder together.
    QTest::newRow("all byte values escaped")
        << telnet::encode(allByteValues()) << allByteValues() << QByteArray();
}

void TelnetTest::decoderKeepsOnlyTheProjectorsBytes()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, events);

    // In one piece, and cut in two at every place: a command split across pieces is completed.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        // A new decoder for each cut keeps state from the previous cut out of the result; cut runs
        // from 0 to size, so an empty first or second piece is also fed.
        telnet::Decoder decoder;
        Recorder recorder;
        QByteArray out;
        decoder.feed(QByteArrayView(stream).first(cut), out, recorder);
        decoder.feed(QByteArrayView(stream).sliced(cut), out, recorder);
        QCOMPARE(out, data);
        QCOMPARE(recorder.events, events);
    }
    // And byte by byte.
    telnet::Decoder decoder;
    Recorder recorder;
    QByteArray out;
    for (const char c : stream)
        decoder.feed(QByteArrayView(&c, 1), out, recorder);
    QCOMPARE(out, data);
    QCOMPARE(recorder.events, events);
}

void TelnetTest::everyByteValueSurvivesTheRoundTrip()
{
    // A com-port session passes data through its decoder: 512 bytes holding every value twice,
    // encoded so each 0xFF is doubled, come out as the original bytes and cause no reply.
    telnet::Session session(true);
    QByteArray data;
    QByteArray reply;
    const QByteArray all = allByteValues() + allByteValues();
    session.receive(telnet::encode(all), data, reply);
    QCOMPARE(data, all);
    QVERIFY(reply.isEmpty());
}

void TelnetTest::sessionAsksForTheLineSettingsOnceTheServerAgrees()
{
    telnet::Session session(true);
    // The greeting is WILL 0, DO 0, WILL 3, DO 3 and WILL 44, in this order; settings stay
    // NotAsked until the server answers.
    QCOMPARE(session.greeting(), bytes({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44}));
    QCOMPARE(session.settings(), telnet::Session::Settings::NotAsked);

    // The server agrees to what the greeting asked: no answer to an agreement.
    QByteArray data;
    QByteArray reply;
    // DO 0, WILL 0 and WILL 3 agree with the greeting and need no reply; settings are still
    // NotAsked because DO 44 has not arrived.
    session.receive(bytes({255, 253, 0, 255, 251, 0, 255, 251, 3}), data, reply);
    QVERIFY(reply.isEmpty());
    QCOMPARE(session.settings(), telnet::Session::Settings::NotAsked);

    // DO 44 accepts the line settings option: the session moves to Pending and writes one
    // subnegotiation for each of settings 1 to 5 into reply.
    session.receive(bytes({255, 253, 44}), data, reply);
    QCOMPARE(session.settings(), telnet::Session::Settings::Pending);
    // 9600 baud (4 bytes, network order), 8 data bits, no parity, 1 stop bit, no flow control.
    QCOMPARE(reply, bytes({255, 250, 44,  1,   0,   0,   0x25, 0x80, 255, 240, 255, 250, 44,
                           2,   8,   255, 240, 255, 250, 44,   3,    1,   255, 240, 255, 250,
                           44,  4,   1,   255, 240, 255, 250,  44,   5,   1,   255, 240}));

    // A repeated DO asks nothing again.
    reply.clear();
    session.receive(bytes({255, 253, 44}), data, reply);
    QVERIFY(reply.isEmpty());
    QVERIFY(data.isEmpty());

    // A raw Telnet session never asks.
    telnet::Session plain(false);
    // Session(false) leaves option 44 out of its greeting, so DO 44 is answered with WONT 44 and
    // settings never leave NotAsked.
    QCOMPARE(plain.greeting().contains(char(44)), false);
    plain.receive(bytes({255, 253, 44}), data, reply);
    QCOMPARE(reply, bytes({255, 252, 44}));
    QCOMPARE(plain.settings(), telnet::Session::Settings::NotAsked);
}

// Rows give a settings text, the text LineSettings writes back for it (empty when reading must
// fail), and seven bytes: four for the baud rate, then one each for data size, parity and stop
// size.
void TelnetTest::lineSettingsAreReadWrittenAndAsked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written"); // empty: not line settings
    // What SET-BAUDRATE, SET-DATASIZE, SET-PARITY and SET-STOPSIZE send for them.
    QTest::addColumn<QByteArray>("asked");

    // 9600 is 0x2580 in four network-order bytes; parity N is sent as 1, and one stop bit as 1.
    const QByteArray panels = bytes({0, 0, 0x25, 0x80, 8, 1, 1});
    QTest::newRow("the panel's") << QStringLiteral("9600,N,8,1") << QStringLiteral("9600,N,8,1") << panels;
    QTest::newRow("blanks and a small letter")
        << QStringLiteral(" 9600 , n , 8 , 1 ") << QStringLiteral("9600,N,8,1") << panels;
    // 1200 is 0x04B0; parity E is sent as 3 and two stop bits as 2.
    QTest::newRow("even, 7 bits, 2 stop bits")
        << QStringLiteral("1200,E,7,2") << QStringLiteral("1200,E,7,2") << bytes({0, 0, 0x04, 0xB0, 7, 3, 2});
    // 115200 is 0x0001C200; parity O is code 2, and 1.5 stop bits is code 3.
    QTest::newRow("odd, one and a half")
        << QStringLiteral("115200,O,5,1.5") << QStringLiteral("115200,O,5,1.5")
        << bytes({0, 1, 0xC2, 0x00, 5, 2, 3});
    // Mark parity is code 4 and space parity code 5; 300 baud is 0x012C.
    QTest::newRow("mark") << QStringLiteral("300,M,8,1") << QStringLiteral("300,M,8,1")
                          << bytes({0, 0, 0x01, 0x2C, 8, 4, 1});
    QTest::newRow("space") << QStringLiteral("300,S,6,1") << QStringLiteral("300,S,6,1")
                           << bytes({0, 0, 0x01, 0x2C, 6, 5, 1});
    // Every row from here on must be rejected: a wrong field count, a baud rate that is not a
    // positive number, a parity that is not a single known letter, 4 or 9 data bits, 3 stop bits
    // or an empty text.
    QTest::newRow("three fields") << QStringLiteral("9600,N,8") << QString() << QByteArray();
    QTest::newRow("five fields") << QStringLiteral("9600,N,8,1,1") << QString() << QByteArray();
    QTest::newRow("no baud rate") << QStringLiteral("fast,N,8,1") << QString() << QByteArray();
    QTest::newRow("baud rate 0") << QStringLiteral("0,N,8,1") << QString() << QByteArray();
    QTest::newRow("negative baud rate") << QStringLiteral("-9600,N,8,1") << QString() << QByteArray();
    QTest::newRow("unknown parity") << QStringLiteral("9600,X,8,1") << QString() << QByteArray();
    QTest::newRow("parity as a word") << QStringLiteral("9600,None,8,1") << QString() << QByteArray();
    QTest::newRow("4 data bits") << QStringLiteral("9600,N,4,1") << QString() << QByteArray();
    QTest::newRow("9 data bits") << QStringLiteral("9600,N,9,1") << QString() << QByteArray();
    QTest::newRow("3 stop bits") << QStringLiteral("9600,N,8,3") << QString() << QByteArray();
    QTest::newRow("empty") << QString() << QString() << QByteArray();
}

void TelnetTest::lineSettingsAreReadWrittenAndAsked()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    QFETCH(QByteArray, asked);

    // For rows with an empty written text, the only thing checked is that fromText returns no
    // value.
    const std::optional<LineSettings> settings = LineSettings::fromText(text);
    if (written.isEmpty()) {
        QVERIFY(!settings);
        return;
    }
    QVERIFY(settings);
    QCOMPARE(settings->text(), written);
    // Reading the written text again must give equal settings, so text() and fromText agree on one
    // form.
    QVERIFY(LineSettings::fromText(settings->text()) == settings);

    // A session asks its server for exactly these, and no flow control.
    telnet::Session session(true, *settings);
    // wanted() returns the settings given to the constructor; DO 44 then makes the session send
    // them.
    QVERIFY(session.wanted() == *settings);
    QByteArray data;
    QByteArray reply;
    session.receive(bytes({255, 253, 44}), data, reply);
    // Builds the expected request for one setting: IAC SB 44, the setting code, the value with any
    // 0xFF doubled, IAC SE.
    const auto ask = [](int setting, const QByteArray &value) {
        return bytes({255, 250, 44, setting}) + telnet::encode(value) + bytes({255, 240});
    };
    // asked is split as bytes 0 to 3 for the baud rate, 4 for data size, 5 for parity and 6 for
    // stop size; setting 5 is sent as 1 in every row.
    QCOMPARE(reply, ask(1, asked.left(4)) + ask(2, asked.mid(4, 1)) + ask(3, asked.mid(5, 1)) +
                        ask(4, asked.mid(6, 1)) + ask(5, bytes({1})));
}

// Rows give whether the session is a com-port one, the server's answer after DO 44, the expected
// Settings value as an int, and the refusal text, empty when there is none.
void TelnetTest::sessionChecksTheServersConfirmations_data()
{
    QTest::addColumn<bool>("comPort");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("settings");
    QTest::addColumn<QString>("refusal");

    using S = telnet::Session::Settings;
    QTest::newRow("all confirmed") << true << kConfirmAll << int(S::Confirmed) << QString();
    // A setting 6 notice, code 106, may come between confirmations without keeping the session
    // from Confirmed.
    QTest::newRow("confirmed with a line-state notice between")
        << true << confirmation(6, bytes({0x60})) + kConfirmAll << int(S::Confirmed) << QString();
    // Dropping the last six bytes leaves the fifth confirmation as a lone IAC, which the decoder
    // holds; with four confirmations the settings stay Pending.
    QTest::newRow("four of five") << true << kConfirmAll.left(kConfirmAll.size() - 6) << int(S::Pending)
                                  << QString();
    // A confirmed value that differs from the one asked refuses the settings, and the refusal
    // names the setting and both values.
    QTest::newRow("baud rate kept at 1200")
        << true << confirmation(1, bytes({0, 0, 0x04, 0xB0})) << int(S::Refused)
        << QStringLiteral("the server refused the line settings (baud rate: 1200 baud instead of 9600 baud)");
    QTest::newRow("even parity")
        << true << confirmation(3, bytes({3})) << int(S::Refused)
        << QStringLiteral("the server refused the line settings (parity: even instead of none)");
    QTest::newRow("server stops the option")
        << true << bytes({255, 254, 44}) << int(S::Refused)
        << QStringLiteral("the server does not take line settings (no RFC 2217 support)");
    // Without binary transmission the line would need CR NUL: no open on such a line.
    const QString noBinary = QStringLiteral(
        "the server refuses binary transmission (its Telnet line would need CR NUL after every CR)");
    QTest::newRow("binary refused for the panel's side")
        << true << bytes({255, 254, 0}) << int(S::Refused) << noBinary;
    QTest::newRow("binary refused for the server's side")
        << true << bytes({255, 252, 0}) << int(S::Refused) << noBinary;
    // A refusal sticks: confirmations arriving after DONT 0 do not turn it into Confirmed.
    QTest::newRow("binary refused, then every setting confirmed")
        << true << bytes({255, 254, 0}) + kConfirmAll << int(S::Refused) << noBinary;
    // A raw Telnet session never asks for line settings and ignores what answers them, but a
    // line without binary transmission is refused all the same.
    QTest::newRow("raw, every setting confirmed") << false << kConfirmAll << int(S::NotAsked) << QString();
    QTest::newRow("raw, server stops the option")
        << false << bytes({255, 254, 44}) << int(S::NotAsked) << QString();
    QTest::newRow("raw, binary refused for the server's side")
        << false << bytes({255, 252, 0}) << int(S::Refused) << noBinary;
    QTest::newRow("raw, binary refused for the panel's side")
        << false << bytes({255, 254, 0}) + kConfirmAll << int(S::Refused) << noBinary;
}

void TelnetTest::sessionChecksTheServersConfirmations()
{
    QFETCH(bool, comPort);
    QFETCH(QByteArray, answer);
    QFETCH(int, settings);
    QFETCH(QString, refusal);

    telnet::Session session(comPort);
    QByteArray data;
    QByteArray reply;
    // Every row sends DO 44 first, so a com-port session has asked and is Pending before the
    // answer; a raw session answers with WONT 44 and stays NotAsked unless binary is refused.
    session.receive(bytes({255, 253, 44}), data, reply);
    session.receive(answer, data, reply);
    QCOMPARE(int(session.settings()), settings);
    QCOMPARE(session.refusal(), refusal);
    // No answer in these rows contains data, so every byte must have been taken as a Telnet
    // command.
    QVERIFY(data.isEmpty());
}

// Rows pair what the server sends with the single answer expected; repeated requests for one
// option must give one answer.
void TelnetTest::sessionRefusesWhatItDoesNotWant_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("server's echo") << bytes({255, 251, 1}) << bytes({255, 254, 1});
    QTest::newRow("terminal type") << bytes({255, 253, 24}) << bytes({255, 252, 24});
    // WONT 0 is answered with DONT 0, and a second WONT 0 gets no second answer.
    QTest::newRow("binary switched off") << bytes({255, 252, 0}) << bytes({255, 254, 0});
    QTest::newRow("binary switched off twice") << bytes({255, 252, 0, 255, 252, 0}) << bytes({255, 254, 0});
    // A server that asks again and again is answered once: its requests cost no memory.
    QTest::newRow("terminal type asked again and again")
        << bytes({255, 253, 24, 255, 253, 24, 255, 253, 24}) << bytes({255, 252, 24});
    // 3000 bytes of DO 99 must give a single WONT 99.
    QTest::newRow("option 99 asked a thousand times")
        << bytes({255, 253, 99}).repeated(1000) << bytes({255, 252, 99});
    QTest::newRow("server's echo offered again and again")
        << bytes({255, 251, 1, 255, 251, 1, 255, 251, 1}) << bytes({255, 254, 1});
}

void TelnetTest::sessionRefusesWhatItDoesNotWant()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    telnet::Session session(true);
    QByteArray data;
    QByteArray reply;
    session.receive(request, data, reply);
    QCOMPARE(reply, answer);
    QVERIFY(data.isEmpty());
}

QTEST_GUILESS_MAIN(TelnetTest)
#include "tst_telnet.moc"
