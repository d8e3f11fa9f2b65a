/*
 * Checks the command catalog, a table of 250 fixed-text entries, against shape rules and totals
 * gathered in one pass, then pins chosen entries word for word. holdsTheDefinedEntries walks every
 * entry once. It checks the layout (a four-character code, a four-character parameter, the "[CR]"
 * marker, " :" and printable ASCII only) and tallies codes, parameter forms, placeholder kinds,
 * lengths and trailing spaces. It then compares each tally with its expected total.
 * entriesThatAreNamed is data-driven: each row gives an index and the exact text stored there.
 */
#include "protocol/catalog.h"
#include "protocol/frame.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace orvel;

// The catalog against the invariants its definition states: a transcription slip fails here.
class CatalogTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void holdsTheDefinedEntries();
    void entriesThatAreNamed_data();
    void entriesThatAreNamed();
};

void CatalogTest::holdsTheDefinedEntries()
{
    const auto &catalog = protocol::CommandCatalog;
    QCOMPARE(catalog.size(), std::size_t(250));

    QSet<QString> codes;
    QMap<QString, int> forms;
    int withPlaceholders = 0, queries = 0, complete = 0;
    int shortest = 1000, longest = 0;
    QList<int> endInASpace;
    // Each parameter is tried against every pattern, not only the first that matches, so an entry
    // matching two forms would be counted twice; the expected counts (140+36+54+5+4+4+4+1+1+1 =
    // 250) show each entry must land in exactly one form.
    const QList<std::pair<QString, QRegularExpression>> formPatterns = {
        {"one digit", QRegularExpression("^   [0-9]$")}, {"two digits", QRegularExpression("^  [0-9]{2}$")},
        {" #%%", QRegularExpression("^ #%%$")},          {"????", QRegularExpression("^\\?{4}$")},
        {"****", QRegularExpression("^\\*{4}$")},        {"  #%", QRegularExpression("^  #%$")},
        {"   %", QRegularExpression("^   %$")},          {"  %%", QRegularExpression("^  %%$")},
        {"#%%%", QRegularExpression("^#%%%$")},          {"four digits", QRegularExpression("^[0-9]{4}$")},
    };

    for (std::size_t i = 0; i < catalog.size(); ++i) {
        // The string_view carries its own length, so the QString is built from data and size
        // rather than from a terminating null.
        const QString entry = QString::fromLatin1(catalog[i].data(), qsizetype(catalog[i].size()));
        // The label names the index and the full entry, so a failing check points at the exact
        // row.
        const QByteArray where = "entry " + QByteArray::number(qulonglong(i)) + ": " + entry.toLatin1();
        QVERIFY2(entry.mid(8, 4) == QLatin1String("[CR]"), where);
        QVERIFY2(entry.mid(12, 2) == QLatin1String(" :"), where);
        // The text before the marker must be exactly the first eight characters, the code plus the
        // parameter.
        QCOMPARE(protocol::commandBeforeMarker(catalog[i]), catalog[i].substr(0, 8));
        for (const QChar c : entry)
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7F, where);

        const QString code = entry.left(4);
        const QString parameter = entry.mid(4, 4);
        QVERIFY2(QRegularExpression("^[A-Z0-9]{4}$").match(code).hasMatch(), where);
        codes.insert(code);
        bool matched = false;
        for (const auto &[form, pattern] : formPatterns) {
            if (pattern.match(parameter).hasMatch()) {
                ++forms[form];
                matched = true;
            }
        }
        QVERIFY2(matched, where);

        const protocol::Placeholders p = protocol::placeholdersIn(catalog[i]);
        if (p.digit || p.sign || p.character)
            ++withPlaceholders;
        else if (parameter == QLatin1String("????"))
            ++queries;
        else
            ++complete;
        shortest = std::min(shortest, int(entry.size()));
        longest = std::max(longest, int(entry.size()));
        // A trailing space is part of the stored text (entry 23 ends "Check "), so the indices of
        // such entries are pinned as a list.
        if (entry.endsWith(QLatin1Char(' ')))
            endInASpace.append(int(i));
    }

    QCOMPARE(codes.size(), 136);
    QCOMPARE(withPlaceholders, 68);
    QCOMPARE(queries, 5);
    QCOMPARE(complete, 177);
    const QMap<QString, int> expectedForms = {
        {"one digit", 140}, {"two digits", 36}, {" #%%", 54}, {"????", 5}, {"****", 4},
        {"  #%", 4},        {"   %", 4},        {"  %%", 1},  {"#%%%", 1}, {"four digits", 1}};
    QCOMPARE(forms, expectedForms);
    QCOMPARE(shortest, 22);
    QCOMPARE(longest, 63);
    const QList<int> expectedSpaces = {23,  36,  50,  55,  61,  62,  82,  87,  88,  108, 116,
                                       117, 138, 139, 191, 227, 228, 229, 230, 231, 232, 233};
    QCOMPARE(endInASpace, expectedSpaces);
    // Entries 68 and 94 carry the same eight-character command, and entries 10 and 11 share
    // everything from the marker on.
    QCOMPARE(catalog[68].substr(0, 8), std::string_view("RABE #%%"));
    QCOMPARE(catalog[94].substr(0, 8), catalog[68].substr(0, 8));
    QCOMPARE(catalog[10].substr(8), catalog[11].substr(8));
    int mela = 0;
    for (const std::string_view entry : catalog)
        mela += entry.substr(0, 4) == "MELA";
    QCOMPARE(mela, 17);
}

void CatalogTest::entriesThatAreNamed_data()
{
    // Rows keep the stored text exactly as it stands, doubled spaces and trailing blanks included.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("entry");
    QTest::newRow("0") << 0 << "POWR   1[CR] :Power On";
    QTest::newRow("23") << 23 << "IRGB????[CR] :Input RGB Check ";
    QTest::newRow("25") << 25 << "IMOD????[CR] :Input Modeck";
    QTest::newRow("66, two spaces") << 66 << "RABR #%%[CR] :Computer INPUT Bright  -30 - +30";
    QTest::newRow("183") << 183 << "INCL#%%%[CR] :Clock -150 - +150";
    QTest::newRow("227") << 227 << "MELA  10[CR] :Language ";
    QTest::newRow("233") << 233 << "MELA  16[CR] :Language ";
    QTest::newRow("249") << 249 << "LPRE0001[CR] :Lamp Reset";
}

void CatalogTest::entriesThatAreNamed()
{
    QFETCH(int, index);
    QFETCH(QString, entry);
    const std::string_view stored = protocol::CommandCatalog[std::size_t(index)];
    QCOMPARE(QString::fromLatin1(stored.data(), qsizetype(stored.size())), entry);
}

QTEST_GUILESS_MAIN(CatalogTest)
#include "tst_catalog.moc"
