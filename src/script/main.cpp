// orvel-script: runs test scripts against projectors on their serial lines and
// reports each step, for a technician at a terminal and for CI. See --help.

#include "monitor/sessionlog.h"
#include "monitor/trafficrecord.h"
#include "port/globals.h"
#include "script/parser.h"
#include "script/report.h"
#include "script/runner.h"
#include "settings/settingsstore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <map>
#include <memory>

using namespace orvel;

namespace {

enum ExitCode
{
    kAllPassed = 0,
    kCheckFailed = 1,
    kScriptWrong = 2,
    kPortFailed = 3,
};

// The most a script file may hold; anything larger is no script.
constexpr qint64 kLargestScript = 16 * 1024 * 1024;

void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvel-script"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs each SCRIPT's steps against a projector: sends its frames as the panel does, waits for each\n"
        "reply and checks it. With several --port or --device options the scripts run on every unit at "
        "once.\n"
        "Exit status: 0 all passed, 1 a check failed, 2 the script or the command line is wrong (nothing\n"
        "is sent), 3 a port could not be opened or was lost. The language is described in the README."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Open port <n> (1 to 15) as the panel does, through the "
                                                 "\"Ports\" section of its settings store. May be repeated."),
                                  QStringLiteral("n"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("Open this serial device. May be repeated."),
                                    QStringLiteral("path"));
    const QCommandLineOption junit(QStringLiteral("junit"),
                                   QStringLiteral("Write a JUnit XML report to <file>."),
                                   QStringLiteral("file"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Write the transcript, in the panel's session log format, to <file>."),
        QStringLiteral("file"));
    parser.addOptions({port, device, junit, log});
    parser.addPositionalArgument(QStringLiteral("SCRIPT"),
                                 QStringLiteral("Script files, run one after another."),
                                 QStringLiteral("SCRIPT..."));
    if (!parser.parse(QCoreApplication::arguments())) {
        print(stderr, parser.errorText());
        return kScriptWrong;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(kAllPassed);

    bool usable = true;
    std::vector<script::UnitTarget> targets;
    for (const QString &value : parser.values(port)) {
        bool ok = false;
        const int number = value.trimmed().toInt(&ok);
        if (!ok || !port::isUsablePort(number)) {
            print(stderr, QStringLiteral("--port %1: not a port number from 1 to 15").arg(value));
            usable = false;
            continue;
        }
        targets.push_back({qint16(number), {}});
    }
    for (const QString &path : parser.values(device)) {
        if (path.isEmpty()) {
            print(stderr, QStringLiteral("--device: the path is empty"));
            usable = false;
            continue;
        }
        targets.push_back({0, path});
    }
    if (usable && targets.empty()) {
        print(stderr, QStringLiteral("Give the projector's port: --port N or --device PATH (see --help)."));
        usable = false;
    }
    if (parser.positionalArguments().isEmpty()) {
        print(stderr, QStringLiteral("Give at least one script to run (see --help)."));
        usable = false;
    }

    // Every script is read before anything is sent: a fault in any of them sends nothing.
    std::vector<std::unique_ptr<script::Script>> scripts;
    for (const QString &path : parser.positionalArguments()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            print(stderr, QStringLiteral("%1: %2").arg(path, file.errorString()));
            usable = false;
            continue;
        }
        const QByteArray text = file.read(kLargestScript + 1);
        if (text.size() > kLargestScript) {
            print(stderr,
                  QStringLiteral("%1: larger than %2 MB, no script").arg(path).arg(kLargestScript >> 20));
            usable = false;
            continue;
        }
        script::ParseResult parsed = script::parseScript(text, path, script::defaultStepLimit());
        for (const script::ParseError &error : parsed.errors)
            print(stderr, error.toString());
        usable = usable && parsed.errors.empty();
        scripts.push_back(std::make_unique<script::Script>(std::move(parsed.script)));
    }
    if (!usable)
        return kScriptWrong;

    // Each unit's traffic record writes the log line by line as the run goes, so that a run
    // cut short leaves what it did; the file holds this run only.
    if (parser.isSet(log)) {
        QFile file(parser.value(log));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            print(stderr, QStringLiteral("--log %1: %2").arg(parser.value(log), file.errorString()));
            return kScriptWrong;
        }
    }

    std::vector<const script::Script *> plan;
    for (const auto &s : scripts)
        plan.push_back(s.get());

    const settings::SettingsStore store;
    std::vector<std::unique_ptr<script::Unit>> units;
    const bool several = targets.size() > 1;
    int running = 0;
    for (const script::UnitTarget &target : targets) {
        auto unit = std::make_unique<script::Unit>(target, store, plan);
        script::Unit *u = unit.get();
        const QString label = several ? target.name() : QString();
        QObject::connect(u, &script::Unit::stepFinished, u, [u, label](const script::StepResult &result) {
            print(stdout, script::stepReport(result, u->total(), label));
        });
        if (parser.isSet(log)) {
            monitor::TrafficRecord &record = u->monitor().record();
            QObject::connect(&record, &monitor::TrafficRecord::logFailed, u,
                             [](const QString &why) { print(stderr, why); });
            record.setLog(
                std::make_unique<monitor::SessionLog>(monitor::SessionLog::toFile(parser.value(log))));
        }
        QObject::connect(u, &script::Unit::done, &application, [&running] {
            if (--running == 0)
                QCoreApplication::quit();
        });
        units.push_back(std::move(unit));
    }
    for (const auto &unit : units) {
        // The failure names the device; a port number is named in front of it.
        if (!unit->open())
            print(stderr, unit->target().port > 0
                              ? QStringLiteral("%1: %2").arg(unit->target().name(), unit->openFailure())
                              : unit->openFailure());
    }
    running = int(units.size());
    for (const auto &unit : units)
        unit->start();
    application.exec();

    std::vector<const script::Unit *> finished;
    int code = kAllPassed;
    for (const auto &unit : units) {
        finished.push_back(unit.get());
        print(stdout, script::unitSummary(*unit));
        if (!unit->openFailure().isEmpty() || unit->lost())
            code = kPortFailed;
        const bool failed =
            std::any_of(unit->results().begin(), unit->results().end(), [](const script::StepResult &r) {
                return r.outcome != script::StepResult::Outcome::Passed;
            });
        if (failed && code == kAllPassed)
            code = kCheckFailed;
    }
    if (parser.isSet(junit)) {
        QString failure;
        if (!script::writeJUnit(parser.value(junit), finished, &failure))
            print(stderr, QStringLiteral("--junit %1: %2").arg(parser.value(junit), failure));
    }
    return code;
}
