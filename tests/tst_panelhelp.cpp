#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// orvel-panel --help and --version, started as a user starts them: from a shell with no
// display at all, or with one that cannot be reached. They answer and end without a window,
// without the port and without touching the settings store or the session log.
class PanelHelpTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersWithoutAWindow_data();
    void answersWithoutAWindow();
};

void PanelHelpTest::answersWithoutAWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform"); // empty: QT_QPA_PLATFORM unset
    QTest::addColumn<QString>("display");  // empty: DISPLAY unset
    QTest::addColumn<QByteArray>("saying");

    const QByteArray usage = "Usage: orvel-panel [--help] [--version]\n";
    const QByteArray version = "orvel-panel " ORVEL_VERSION "\n";
    QTest::newRow("--help, no display") << QStringList{"--help"} << QString() << QString() << usage;
    QTest::newRow("-h, no display") << QStringList{"-h"} << QString() << QString() << usage;
    QTest::newRow("--version, no display") << QStringList{"--version"} << QString() << QString() << version;
    QTest::newRow("-v, no display") << QStringList{"-v"} << QString() << QString() << version;
    // An X display that is not there: a window attempted would end the program with an error.
    QTest::newRow("--help, a display out of reach")
        << QStringList{"--help"} << QStringLiteral("xcb") << QStringLiteral(":9999") << usage;
    QTest::newRow("--version after Qt's own option")
        << QStringList{"-style", "Fusion", "--version"} << QStringLiteral("xcb") << QStringLiteral(":9999")
        << version;
}

void PanelHelpTest::answersWithoutAWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QByteArray, saying);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));

    QProcess panel;
    panel.setProcessEnvironment(environment);
    panel.start(QStringLiteral(ORVEL_PANEL), arguments);
    QVERIFY(panel.waitForFinished(10000));
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.exitCode(), 0);
    const QByteArray out = panel.readAllStandardOutput();
    QVERIFY2(out.startsWith(saying), out.constData());
    QCOMPARE(panel.readAllStandardError(), QByteArray());
    // Nothing written: no store, no log.
    QVERIFY(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

QTEST_GUILESS_MAIN(PanelHelpTest)
#include "tst_panelhelp.moc"
