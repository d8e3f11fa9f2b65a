// orvel-script: runs test scripts against projectors on their serial lines and
// reports each step, for a technician at a terminal and for CI. See --help.

#include "monitor/sessionlog.h"
#include "monitor/trafficrecord.h"
#include "port/portmap.h"
#include "port/portnumber.h"
#include "port/serialdevices.h"
#include "script/parser.h"
#include "script/report.h"
#include "script/runner.h"
#include "settings/settingsstore.h"
#include "system/endsignals.h"
#include "system/filesizelimit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>

using namespace orvel;

namespace {

// The values main returns. When several apply, the later checks win: a lost or unopened port beats
// a failed check whichever unit it came from, a stop beats both, and a report that could not be
// written beats everything.
enum ExitCode
{
    kAllPassed = 0,
    kCheckFailed = 1,
    kScriptWrong = 2, // also: a report that could not be written
    kPortFailed = 3,
    kStopped = 4, // SIGTERM, SIGINT or SIGHUP: the reports are written all the same
};

// The most a script file may hold; anything larger is no script.
constexpr qint64 kLargestScript = 16 * 1024 * 1024;

// Pairs each caught signal with the name shown in the stop message; the same list gives the
// signals whose handlers are put back to the default on the first stop.
struct SignalName
{
    int number;
    const char *name;
};

constexpr SignalName kSignalNames[] = {
    {SIGTERM, "SIGTERM"},
    {SIGINT, "SIGINT"},
    {SIGHUP, "SIGHUP"},
};

// Converts to the local 8-bit encoding, adds a newline and flushes at once, so each report line
// shows as soon as it is printed, even when the stream is a pipe read by CI.
void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The serial devices present, as the port dialog's device menu lists them, and the port
// numbers the settings store maps to a device or a server.
void listPorts()
{
    settings::SettingsStore store;
    const port::SerialDeviceList devices;
    const port::PortMap map(store, devices);
    const std::vector<port::SerialDevice> present = map.present();
    print(stdout, QStringLiteral("Serial devices present (stable names first):"));
    if (present.empty())
        print(stdout, QStringLiteral("  none"));
    for (const port::SerialDevice &device : present)
        print(stdout, QStringLiteral("  ") + device.describe());

    // Each mapped entry becomes one line, "COM3  /dev/ttyUSB0" in form, collected first so the
    // header and any read failure come before them.
    QStringList mapped;
    for (const port::PortEntry &entry : map.entries()) {
        // A hand-edited store may hold anything; a terminal is shown no control character of it.
        QString address = entry.address;
        for (QChar &c : address) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                c = u'?';
        }
        mapped << QStringLiteral("  COM%1  %2").arg(entry.number).arg(address);
    }
    print(stdout, QStringLiteral("Port numbers mapped in the settings store (%1, section [Ports]):")
                      .arg(settings::SettingsStore::filePath()));
    // A store that cannot be read is reported in place of the default hint; whatever entries the
    // map holds are listed after either line.
    if (const QString why = store.readFailure(); !why.isEmpty())
        print(stdout, QStringLiteral("  the store cannot be read: ") + why);
    else if (mapped.isEmpty())
        print(stdout, QStringLiteral("  none: port 1 opens %1, port 2 %2, and so on")
                          .arg(map.address(1), map.address(2)));
    for (const QString &line : mapped)
        print(stdout, line);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvel-script"));
    // From here a stop is an orderly one: the step in flight ends, the reports are written.
    const system::EndSignals endSignals;
    system::failWritesPastFileSizeLimit();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs each SCRIPT's steps against a projector: sends its frames as the panel does, waits for each\n"
        "reply and checks it. With several --port or --device options the scripts run on every unit at "
        "once.\n"
        "Exit status: 0 all passed, 1 a check failed, 2 the script or the command line is wrong (nothing\n"
        "is sent) or a report could not be written, 3 a port could not be opened or was lost, 4 stopped\n"
        "by SIGTERM, SIGINT or SIGHUP (the step in flight is an error, the rest are not run, the reports\n"
        "are written; a second signal ends at once). The language is described in the README."));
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
    const QCommandLineOption listPortsOption(
        QStringLiteral("list-ports"),
        QStringLiteral("List the serial devices present and the port numbers mapped in the settings store, "
                       "then exit."));
    parser.addOptions({port, device, junit, log, listPortsOption});
    parser.addPositionalArgument(QStringLiteral("SCRIPT"),
                                 QStringLiteral("Script files, run one after another."),
                                 QStringLiteral("SCRIPT..."));
    // parse() rather than process(), so that a bad command line ends with 2 here; process() would
    // end the program with 1, which this program uses for a failed check. Help is therefore
    // handled by hand just below.
    if (!parser.parse(QCoreApplication::arguments())) {
        print(stderr, parser.errorText());
        return kScriptWrong;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(kAllPassed);
    // Listing needs neither a port nor a script, so it exits before either is asked for.
    if (parser.isSet(listPortsOption)) {
        listPorts();
        return kAllPassed;
    }

    // Every check below only clears this flag and goes on, so one run reports every fault in the
    // command line and scripts together.
    bool usable = true;
    std::vector<script::UnitTarget> targets;
    // The value is trimmed before it is read, so " 3" is taken and "3a" is refused. Each accepted
    // number becomes a target with an empty device path.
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
        // A device target carries port number 0; the open-failure message later tells the two
        // kinds apart by that zero.
        targets.push_back({0, path});
    }
    // Only asked for when no target was refused, so a command line whose only --port is wrong is
    // not told twice.
    if (usable && targets.empty()) {
        print(stderr, QStringLiteral("Give the projector's port: --port N or --device PATH (see --help)."));
        usable = false;
    }
    if (parser.positionalArguments().isEmpty()) {
        print(stderr, QStringLiteral("Give at least one script to run (see --help)."));
        usable = false;
    }

    // The reports' places are checked before anything is sent, so that a run is never done
    // for a report that cannot be written; none of them replaces a script or the other report.
    struct ReportPath
    {
        QString option;
        QString path;
    };
    std::vector<ReportPath> reports;
    // A report option given twice is an error, but its last value is still checked below so its
    // faults show in the same run.
    for (const QCommandLineOption *option : {&junit, &log}) {
        const QStringList values = parser.values(*option);
        if (values.size() > 1) {
            print(stderr, QStringLiteral("--%1: given %2 times; give it once")
                              .arg(option->names().first())
                              .arg(values.size()));
            usable = false;
        }
        if (!values.isEmpty())
            reports.push_back({QStringLiteral("--") + option->names().first(), values.last()});
    }
    // A path the objection check refuses is not compared further. The comparison with earlier
    // reports runs over j < i, so each pair is tested once: "--junit a.xml --log a.xml" names
    // --log as the same file as --junit.
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (const QString why = script::reportPathObjection(reports[i].path); !why.isEmpty()) {
            print(stderr, QStringLiteral("%1 %2: %3").arg(reports[i].option, reports[i].path, why));
            usable = false;
            continue;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (script::samePlace(reports[i].path, reports[j].path)) {
                print(stderr, QStringLiteral("%1 %2: the same file as %3; give each report a file of its own")
                                  .arg(reports[i].option, reports[i].path, reports[j].option));
                usable = false;
            }
        }
        for (const QString &scriptPath : parser.positionalArguments()) {
            if (script::samePlace(reports[i].path, scriptPath)) {
                print(stderr, QStringLiteral("%1 %2: that is a script to run; a report never replaces it")
                                  .arg(reports[i].option, reports[i].path));
                usable = false;
            }
        }
    }

    // Every script is read before anything is sent: a fault in any of them sends nothing.
    std::vector<std::unique_ptr<script::Script>> scripts;
    for (const QString &path : parser.positionalArguments()) {
        QFile file(path);
        // A path that exists but is no regular file, such as a directory, is refused here; a
        // missing path goes on to open(), whose error text names the cause.
        if (!QFileInfo(path).isFile() && QFileInfo::exists(path)) {
            print(stderr, QStringLiteral("%1: not a regular file, no script").arg(path));
            usable = false;
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            print(stderr, QStringLiteral("%1: %2").arg(path, file.errorString()));
            usable = false;
            continue;
        }
        // One byte past the limit is read, so a file of exactly 16 MB passes and a larger one is
        // caught without being read whole.
        const QByteArray text = file.read(kLargestScript + 1);
        if (text.size() > kLargestScript) {
            print(stderr,
                  QStringLiteral("%1: larger than %2 MB, no script").arg(path).arg(kLargestScript >> 20));
            usable = false;
            continue;
        }
        // The parsed script is kept even when it has errors, so the loop goes on and every file's
        // errors are printed before the run is refused.
        script::ParseResult parsed = script::parseScript(text, path, script::defaultStepLimit());
        for (const script::ParseError &error : parsed.errors)
            print(stderr, error.toString());
        usable = usable && parsed.errors.empty();
        scripts.push_back(std::make_unique<script::Script>(std::move(parsed.script)));
    }
    // Leaves before the log file is touched or any port opened.
    if (!usable)
        return kScriptWrong;

    // Each unit's traffic record writes the log line by line as the run goes, so that a run
    // cut short leaves what it did; the file holds this run only.
    if (parser.isSet(log)) {
        QFile file(parser.value(log));
        // Truncating here empties the log once, at the start, and proves the path writable before
        // any unit exists; the file closes at the end of this block, and the units' session logs
        // write to it afterwards.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            print(stderr, QStringLiteral("--log %1: %2").arg(parser.value(log), file.errorString()));
            return kScriptWrong;
        }
    }

    // Pointers into scripts, which is declared before units and so outlives them.
    std::vector<const script::Script *> plan;
    for (const auto &s : scripts)
        plan.push_back(s.get());

    const settings::SettingsStore store;
    std::vector<std::unique_ptr<script::Unit>> units;
    // With one target the step lines carry no unit name; with several each line is labelled by its
    // target.
    const bool several = targets.size() > 1;
    int running = 0;
    bool reportFailed = false;
    for (const script::UnitTarget &target : targets) {
        auto unit = std::make_unique<script::Unit>(target, store, plan);
        script::Unit *u = unit.get();
        const QString label = several ? target.name() : QString();
        // The unit is the context object, so these connections go with it; u and label are
        // captured by value.
        QObject::connect(u, &script::Unit::stepFinished, u, [u, label](const script::StepResult &result) {
            print(stdout, script::stepReport(result, u->total(), label));
        });
        QObject::connect(u, &script::Unit::waiting, u,
                         [u, label](const script::StepResult &result, const QString &news) {
                             print(stdout, script::waitingReport(result, u->total(), label, news));
                         });
        // The failure names the device; a port number is named in front of it.
        QObject::connect(u, &script::Unit::openFailed, u, [u] {
            // A port number above zero marks a --port target, whose name is put before the failure
            // text.
            print(stderr, u->target().port > 0
                              ? QStringLiteral("%1: %2").arg(u->target().name(), u->openFailure())
                              : u->openFailure());
        });
        if (parser.isSet(log)) {
            monitor::TrafficRecord &record = u->monitor().record();
            // reportFailed is a local of main and outlives the event loop, so the reference stays
            // valid; a log failure turns the exit status into 2 at the end.
            QObject::connect(&record, &monitor::TrafficRecord::logFailed, u,
                             [&reportFailed](const QString &why) {
                                 print(stderr, why);
                                 reportFailed = true;
                             });
            record.setLog(
                std::make_unique<monitor::SessionLog>(monitor::SessionLog::toFile(parser.value(log))));
        }
        // Each unit's end counts down from the number set just before the units start; the last
        // one to end quits the event loop.
        QObject::connect(u, &script::Unit::done, &application, [&running] {
            if (--running == 0)
                QCoreApplication::quit();
        });
        units.push_back(std::move(unit));
    }

    int stoppedBy = 0;
    // Only the first signal acts; stoppedBy stays nonzero from then on and later turns the exit
    // status into 4.
    QObject::connect(&endSignals, &system::EndSignals::endRequested, &application, [&](int number) {
        if (stoppedBy != 0)
            return;
        stoppedBy = number;
        // A second signal ends the program at once, as if none were caught.
        for (const SignalName &s : kSignalNames)
            std::signal(s.number, SIG_DFL);
        // A number missing from the table is shown as "signal 15" in form.
        QString name = QStringLiteral("signal %1").arg(number);
        for (const SignalName &s : kSignalNames) {
            if (s.number == number)
                name = QLatin1String(s.name);
        }
        print(stderr,
              QStringLiteral("Stopped by %1: the step in flight ends, the reports are written.").arg(name));
        for (const auto &unit : units)
            unit->stop(QStringLiteral("stopped by %1").arg(name));
    });

    // Set before any unit starts, so a unit that ends during start() still counts down from the
    // full number.
    running = int(units.size());
    for (const auto &unit : units)
        unit->start();
    application.exec();

    std::vector<const script::Unit *> finished;
    int code = kAllPassed;
    // Each unit's summary is printed whatever its outcome. Any result other than Passed counts as
    // a failed check, errors from a stop included.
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
    if (stoppedBy != 0)
        code = kStopped;
    // The JUnit report is written after the run ends, stopped or not, from every unit's results; a
    // failure to write it ends with 2.
    if (parser.isSet(junit)) {
        QString failure;
        if (!script::writeJUnit(parser.value(junit), finished, &failure)) {
            print(stderr, QStringLiteral("--junit %1: %2").arg(parser.value(junit), failure));
            reportFailed = true;
        }
    }
    if (reportFailed)
        code = kScriptWrong;
    return code;
}
