/*
 * Drives sim::Projector directly with 8-byte frames and explicit time points, so neither a line
 * nor the real passage of time is involved. An answer is either the ASCII ACK byte 0x06 for an
 * accepted set command, a five-byte reply of four right-aligned characters and CR for a query, or
 * nothing at all. Every answer and power call takes the current time, so the tests step through
 * cooling, warm-up and lamp-hour counting by adding durations to one start point. Settings fixed
 * before construction give the starting power, the timings, the lamp hours and the refused codes.
 * FrameReader is checked on its own: it splits a byte stream at CR and caps what it holds.
 */
#include "projector.h"
#include "protocol/catalog.h"

#include <QTest>

using namespace orvel;
using namespace std::chrono_literals;
using sim::Clock;

// The simulator's projector, apart from any line: what it answers, and how its state moves.
class ProjectorTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersEachFrame_data();
    void answersEachFrame();
    void everyCompleteCatalogCommandIsAnswered();
    void powerOffCoolsAndRefusesPowerOn();
    void powerOnWarmsUpAndIsBusyMeanwhile();
    void refusedCodesGetNoReply();
    void inputQueriesFollowTheLastInputChange_data();
    void inputQueriesFollowTheLastInputChange();
    void lampHoursAdvanceWhileTheLampIsOn();
    void readerCutsFramesAtCrAndKeepsFloodsSmall();
};

void ProjectorTest::answersEachFrame_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("reply"); // empty: no answer

    QTest::newRow("power status") << QByteArray("POWR????") << QByteArray("   1\r");
    QTest::newRow("condition") << QByteArray("TABN   1") << QByteArray("   0\r");
    QTest::newRow("lamp status") << QByteArray("TLPS   1") << QByteArray("   0\r");
    QTest::newRow("lamp power") << QByteArray("TPOW   1") << QByteArray("   1\r");
    QTest::newRow("lamp quantity") << QByteArray("TLPN   1") << QByteArray("   1\r");
    // 1234.5 hours reads as 1234 whole hours, and the half hour shows as 30 in the minutes query.
    QTest::newRow("lamp hours") << QByteArray("TLTT   1") << QByteArray("1234\r");
    QTest::newRow("lamp minutes") << QByteArray("TLTM   1") << QByteArray("  30\r");
    QTest::newRow("lamp life") << QByteArray("TLTL   1") << QByteArray("  59\r");
    QTest::newRow("input check") << QByteArray("ICHK????") << QByteArray("   1\r");
    QTest::newRow("a set command") << QByteArray("FREZ   1") << QByteArray("\x06");
    // Filled templates are accepted, with signs and digits standing where the catalog has
    // placeholders.
    QTest::newRow("a filled template") << QByteArray("VOUD -05") << QByteArray("\x06");
    QTest::newRow("a filled name") << QByteArray("PJN1AB 1") << QByteArray("\x06");
    QTest::newRow("three-digit sign") << QByteArray("INCL-150") << QByteArray("\x06");
    // Placeholders left in place, as in VOUD #%%, get no answer.
    QTest::newRow("placeholders left in") << QByteArray("VOUD #%%") << QByteArray();
    QTest::newRow("lower case") << QByteArray("powr????") << QByteArray();
    QTest::newRow("too short") << QByteArray("POWR") << QByteArray();
    // A frame must be exactly 8 bytes, so both a short and a long one get silence.
    QTest::newRow("too long") << QByteArray("POWR   1 ") << QByteArray();
    QTest::newRow("unknown code") << QByteArray("ABCD   1") << QByteArray();
    QTest::newRow("unknown parameter") << QByteArray("POWR   7") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // A code known only as a set command has no query form.
    QTest::newRow("a query of a set command") << QByteArray("FREZ????") << QByteArray();
    QTest::newRow("bytes above z") << QByteArray("POWR\xff\xff\xff\xff") << QByteArray();
}

void ProjectorTest::answersEachFrame()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, reply);
    const Clock::time_point start = Clock::now();
    sim::Settings settings;
    settings.lampHours = 1234.5;
    sim::Projector projector(settings, start);
    const std::optional<std::string> answer =
        projector.answer(std::string_view(frame.constData(), frame.size()), start);
    // No answer is compared as an empty byte array, which is what the empty reply column means.
    QCOMPARE(answer ? QByteArray::fromStdString(*answer) : QByteArray(), reply);
}

void ProjectorTest::everyCompleteCatalogCommandIsAnswered()
{
    const Clock::time_point start = Clock::now();
    sim::Settings settings;
    settings.power = sim::Power::Standby; // so that no power-off starts the cooling
    for (const std::string_view entry : protocol::CommandCatalog) {
        // Each entry gets a fresh projector, so one command's change of state cannot refuse the
        // next; a POWR 1 starting a warm-up would otherwise make every later command busy.
        sim::Projector projector(settings, start);
        // The frame sent is the entry's first eight characters; the rest of the entry is never
        // sent.
        const std::string_view frame = entry.substr(0, 8);
        const bool placeholders = frame.find_first_of("%#*") != std::string_view::npos;
        const std::optional<std::string> answer = projector.answer(frame, start);
        // Exactly one of the two holds: a frame with placeholders gets no answer, and a complete
        // one always gets one.
        QVERIFY2(placeholders != answer.has_value(), std::string(entry).c_str());
        if (answer && *answer != "\x06")
            QVERIFY2(answer->size() == 5 && answer->back() == '\r', std::string(entry).c_str());
    }
}

void ProjectorTest::powerOffCoolsAndRefusesPowerOn()
{
    const Clock::time_point t0 = Clock::now();
    sim::Settings settings;
    settings.cooling = 10s;
    sim::Projector projector(settings, t0);
    QCOMPARE(projector.answer("POWR   0", t0).value_or(""), std::string("\x06"));
    // While cooling, TPOW and TLPS both read 2 and the power query reads 0.
    QCOMPARE(projector.answer("TPOW   1", t0 + 1s).value_or(""), std::string("   2\r"));
    QCOMPARE(projector.answer("TLPS   1", t0 + 1s).value_or(""), std::string("   2\r"));
    QCOMPARE(projector.answer("POWR????", t0 + 1s).value_or(""), std::string("   0\r"));
    QVERIFY(!projector.answer("POWR   1", t0 + 2s)); // refused while cooling
    // Cooling ends exactly at t0 plus the cooling time: still cooling at 9 s, in standby at 10 s.
    QCOMPARE(projector.power(t0 + 9s), sim::Power::Cooling);

    QCOMPARE(projector.power(t0 + 10s), sim::Power::Standby);
    QCOMPARE(projector.answer("TPOW   1", t0 + 11s).value_or(""), std::string("   0\r"));
    QCOMPARE(projector.answer("POWR   1", t0 + 11s).value_or(""), std::string("\x06"));
    // With the default warm-up, a query at the same instant as POWR 1 already reads on.
    QCOMPARE(projector.answer("POWR????", t0 + 11s).value_or(""), std::string("   1\r"));
}

void ProjectorTest::powerOnWarmsUpAndIsBusyMeanwhile()
{
    const Clock::time_point t0 = Clock::now();
    sim::Settings settings;
    settings.power = sim::Power::Standby;
    settings.warmUp = 20s;
    sim::Projector projector(settings, t0);
    QCOMPARE(projector.answer("POWR   1", t0).value_or(""), std::string("\x06"));
    QCOMPARE(projector.power(t0 + 1s), sim::Power::WarmingUp);
    // During warm-up the power query reads 0 and the lamp status reads 3.
    QCOMPARE(projector.answer("POWR????", t0 + 1s).value_or(""), std::string("   0\r"));
    QCOMPARE(projector.answer("TLPS   1", t0 + 1s).value_or(""), std::string("   3\r"));
    QVERIFY(!projector.answer("FREZ   1", t0 + 2s)); // busy: every command refused
    QVERIFY(!projector.answer("POWR   0", t0 + 2s));
    // The warm-up still refuses a command at 19 s; the 20 s queries below show that it ends
    // exactly at t0 plus the warm-up.
    QVERIFY(!projector.answer("POWR   1", t0 + 19s));

    QCOMPARE(projector.answer("POWR????", t0 + 20s).value_or(""), std::string("   1\r"));
    QCOMPARE(projector.answer("FREZ   1", t0 + 20s).value_or(""), std::string("\x06"));
    // Power on while on starts no new warm-up.
    QCOMPARE(projector.answer("POWR   1", t0 + 21s).value_or(""), std::string("\x06"));
    QCOMPARE(projector.power(t0 + 21s), sim::Power::On);
}

void ProjectorTest::refusedCodesGetNoReply()
{
    const Clock::time_point t0 = Clock::now();
    sim::Settings settings;
    settings.refused = {"FREZ", "IMBK"};
    sim::Projector projector(settings, t0);
    QVERIFY(!projector.answer("FREZ   1", t0));
    QVERIFY(!projector.answer("IMBK   0", t0));
    // Only the listed codes are refused; other set commands and queries answer as usual.
    QCOMPARE(projector.answer("ASPK   1", t0).value_or(""), std::string("\x06"));
    QCOMPARE(projector.answer("POWR????", t0).value_or(""), std::string("   1\r"));
}

void ProjectorTest::inputQueriesFollowTheLastInputChange_data()
{
    QTest::addColumn<QByteArray>("change");
    QTest::addColumn<QByteArray>("irgb");
    QTest::addColumn<QByteArray>("ived");
    QTest::addColumn<QByteArray>("imod");
    QTest::addColumn<QByteArray>("ichk");
    QTest::newRow("computer") << QByteArray("IRGB   1") << QByteArray("   1") << QByteArray("   0")
                              << QByteArray("   1") << QByteArray("   1");
    QTest::newRow("DVI") << QByteArray("IRGB   2") << QByteArray("   2") << QByteArray("   0")
                         << QByteArray("   1") << QByteArray("   2");
    // Setting IBDS to 2 reads back just like setting IRGB to 2.
    QTest::newRow("DVI-ANALOG") << QByteArray("IBDS   2") << QByteArray("   2") << QByteArray("   0")
                                << QByteArray("   1") << QByteArray("   2");
    // After a video input change, IRGB reads 0, IMOD reads 2, and ICHK reads 3 or 4.
    QTest::newRow("S-Video") << QByteArray("IVED   1") << QByteArray("   0") << QByteArray("   1")
                             << QByteArray("   2") << QByteArray("   3");
    QTest::newRow("Video") << QByteArray("IVED   2") << QByteArray("   0") << QByteArray("   2")
                           << QByteArray("   2") << QByteArray("   4");
}

void ProjectorTest::inputQueriesFollowTheLastInputChange()
{
    QFETCH(QByteArray, change);
    QFETCH(QByteArray, irgb);
    QFETCH(QByteArray, ived);
    QFETCH(QByteArray, imod);
    QFETCH(QByteArray, ichk);
    const Clock::time_point t0 = Clock::now();
    sim::Projector projector(sim::Settings{}, t0);
    QCOMPARE(projector.answer(change.toStdString(), t0).value_or(""), std::string("\x06"));
    for (const auto &[query, expected] :
         {std::pair{"IRGB????", irgb}, {"IVED????", ived}, {"IMOD????", imod}, {"ICHK????", ichk}})
        QCOMPARE(QByteArray::fromStdString(projector.answer(query, t0).value_or("")), expected + '\r');
}

void ProjectorTest::lampHoursAdvanceWhileTheLampIsOn()
{
    const Clock::time_point t0 = Clock::now();
    sim::Settings settings;
    settings.lampHours = 100;
    settings.lampSpeed = 3600; // an hour a second
    // A zero cooling time puts the projector in standby at the power-off instant, so the count
    // stops there.
    settings.cooling = 0s;
    sim::Projector projector(settings, t0);
    // At one hour per second, 2 s after the start the lamp reads 100 + 2 = 102 hours.
    QCOMPARE(projector.answer("TLTT   1", t0 + 2s).value_or(""), std::string(" 102\r"));
    // At 2.5 s the lamp holds 102.5 hours, and the half hour reads as 30 minutes.
    QCOMPARE(projector.answer("TLTM   1", t0 + 2500ms).value_or(""), std::string("  30\r"));
    // The reply is ignored. At 3 s the lamp holds 103 hours, which is where the count stays.
    projector.answer("POWR   0", t0 + 3s);
    QCOMPARE(projector.answer("TLTT   1", t0 + 60s).value_or(""), std::string(" 103\r")); // lamp off: no time
    QCOMPARE(projector.answer("TLTL   1", t0 + 60s).value_or(""), std::string("  97\r"));
}

void ProjectorTest::readerCutsFramesAtCrAndKeepsFloodsSmall()
{
    sim::FrameReader reader;
    QList<QByteArray> frames;
    QList<bool> cuts;
    const auto collect = [&](std::string_view frame, bool cut) {
        frames.append(QByteArray(frame.data(), qsizetype(frame.size())));
        cuts.append(cut);
    };
    // A frame split across feeds is joined. CR ends a frame and is not part of it, so the second
    // CR in "\r\r" yields an empty frame.
    reader.feed("POW", collect);
    reader.feed("R????\rTABN", collect);
    reader.feed("   1\r\r", collect);
    QCOMPARE(frames, (QList<QByteArray>{"POWR????", "TABN   1", ""}));

    // A megabyte without CR: memory stays flat, and the line is reported cut.
    frames.clear();
    cuts.clear();
    // Four feeds of one MiB each arrive with no CR among them.
    const std::string flood(1 << 20, 'A');
    for (int i = 0; i < 4; ++i)
        reader.feed(flood, collect);
    // Whatever the input length, no more than kLongestKept bytes are held.
    QVERIFY(reader.pending() <= sim::FrameReader::kLongestKept);
    reader.feed(std::string_view("\rPOWR????\r", 10), collect);
    QCOMPARE(frames.size(), 2);
    QCOMPARE(cuts, (QList<bool>{true, false}));
    QCOMPARE(frames.at(1), QByteArray("POWR????"));

    std::string everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.push_back(char(b));
    reader.feed(everyByte, collect); // holds one CR: one frame of the 13 bytes before it
    QCOMPARE(frames.size(), 3);
    // The 242 bytes after the CR hold no CR, so they stay pending and form no frame.
    QCOMPARE(frames.at(2).size(), 13);
}

QTEST_GUILESS_MAIN(ProjectorTest)
#include "tst_projector.moc"
