// orvel-fleet: polls many projectors' status over their lines and serves it to Prometheus
// (/metrics, /probe?target=ID) and to a technician's browser (/). See --help and the README.

#include "fleet/config.h"
#include "fleet/fleet.h"
#include "settings/settingsstore.h"
#include "system/endsignals.h"
#include "system/filesizelimit.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace orvel;
using namespace orvel::fleet;

namespace {

enum ExitCode
{
    kSound = 0,
    kSomeUnitSilent = 1, // --once: a unit did not answer, or the metrics could not be written; or the server
                         // could not listen
    kConfigFaulty = 2,
};

void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

bool reportFaults(const ConfigResult &result, const QString &path)
{
    for (const ConfigFault &fault : result.faults)
        print(stderr, fault.toString(path));
    return result.sound();
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef __GLIBC__
    // A scrape of many units builds and sends a megabyte or more of text. Blocks that large are
    // mapped on their own and given back to the system when freed, rather than left in the heap,
    // where glibc would by default keep them once it has seen a few (its threshold follows the
    // largest block freed), holding the memory of the largest scrape for good.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    // Qt's own event loop rather than GLib's: with hundreds of lines, each with its socket and
    // timer, GLib's check and query over all of them on every turn cost a fifth of the polling.
    // Nothing here needs GLib's loop (no widgets, no desktop integration); set otherwise, it stays.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    system::failWritesPastFileSizeLimit();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvel-fleet"));
    QCoreApplication::setApplicationVersion(fleetVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Polls the status of every projector in the configuration over its line, gently, and serves it\n"
        "in the Prometheus text format at /metrics (one unit: /probe?target=ID), with a status page at /.\n"
        "SIGHUP reloads the configuration. Exit status: 0 sound; 1 with --once when a unit did not answer,\n"
        "or when the server cannot listen; 2 a faulty configuration or command line."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(
        QStringLiteral("config"),
        QStringLiteral("Read the configuration from <file> (default %1).").arg(defaultConfigPath()),
        QStringLiteral("file"));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Serve on HOST:PORT instead of the configuration's listen (default 127.0.0.1:9790)."),
        QStringLiteral("host:port"));
    const QCommandLineOption checkOption(
        QStringLiteral("check-config"),
        QStringLiteral("Check the configuration, print every fault with its line and column, and exit "
                       "(2 when faulty, 0 when sound)."));
    const QCommandLineOption onceOption(
        QStringLiteral("once"),
        QStringLiteral("Poll every unit once, print the metrics on standard output and exit (0 when every "
                       "unit answered, 1 otherwise)."));
    parser.addOptions({configOption, listenOption, checkOption, onceOption});
    if (!parser.parse(QCoreApplication::arguments())) {
        print(stderr, parser.errorText());
        return kConfigFaulty;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(kSound);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        print(
            stderr,
            QStringLiteral("Unexpected argument: %1 (see --help)").arg(parser.positionalArguments().first()));
        return kConfigFaulty;
    }

    const QString path = parser.isSet(configOption) ? parser.value(configOption) : defaultConfigPath();
    const ConfigResult read = readConfigFile(path);
    if (parser.isSet(checkOption)) {
        if (!reportFaults(read, path))
            return kConfigFaulty;
        print(stdout, QStringLiteral("%1: sound, %2 units").arg(path).arg(read.config.units.size()));
        return kSound;
    }
    if (!reportFaults(read, path))
        return kConfigFaulty;
    Config config = read.config;
    std::optional<ListenAddress> listenOverride;
    if (parser.isSet(listenOption)) {
        listenOverride = parseListen(parser.value(listenOption));
        if (!listenOverride) {
            print(stderr,
                  QStringLiteral("--listen %1: no address to listen on (HOST:PORT, an IPv6 host in brackets)")
                      .arg(parser.value(listenOption)));
            return kConfigFaulty;
        }
        config.listen = *listenOverride;
    }

    const settings::SettingsStore store;
    Fleet fleet(store);

    if (parser.isSet(onceOption)) {
        fleet.apply(config, false);
        int code = kSound;
        QObject::connect(&fleet, &Fleet::onceDone, &application, [&code](bool allAnswered) {
            code = allAnswered ? kSound : kSomeUnitSilent;
            QCoreApplication::quit();
        });
        system::EndSignals handlers(system::EndSignals::HangUp::Reloads);
        QObject::connect(&handlers, &system::EndSignals::endRequested, &application, [&code](int) {
            code = kSomeUnitSilent;
            QCoreApplication::quit();
        });
        fleet.pollOnce();
        application.exec();
        const QByteArray text = fleet.metrics();
        // A textfile collector must never be handed part of the metrics as if it were all.
        const bool whole =
            std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout) == std::size_t(text.size()) &&
            std::fflush(stdout) == 0;
        if (!whole) {
            print(stderr, QStringLiteral("The metrics could not be written whole to standard output: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
            return kSomeUnitSilent;
        }
        return code;
    }

    if (!fleet.listen(config.listen)) {
        print(stderr, QStringLiteral("Cannot listen: %1").arg(fleet.listenError()));
        return kSomeUnitSilent;
    }
    print(stderr,
          QStringLiteral("orvel-fleet %1: %2 units, serving http://%3/metrics")
              .arg(fleetVersion())
              .arg(config.units.size())
              .arg(ListenAddress{fleet.server().address().toString(), fleet.server().port()}.toString()));
    fleet.apply(config);

    system::EndSignals handlers(system::EndSignals::HangUp::Reloads);
    QObject::connect(&handlers, &system::EndSignals::endRequested, &application,
                     [](int) { QCoreApplication::quit(); });
    QObject::connect(&handlers, &system::EndSignals::reloadRequested, &fleet, [&] {
        const ConfigResult again = readConfigFile(path);
        if (!again.sound()) {
            print(stderr, QStringLiteral("%1: not reloaded, the configuration in force stays:").arg(path));
            reportFaults(again, path);
            return;
        }
        Config next = again.config;
        if (listenOverride)
            next.listen = *listenOverride;
        if (!(next.listen == fleet.config().listen)) {
            if (!fleet.listen(next.listen)) {
                print(stderr,
                      QStringLiteral("%1: not reloaded, cannot listen: %2").arg(path, fleet.listenError()));
                return;
            }
        }
        fleet.apply(next);
        print(stderr, QStringLiteral("%1: reloaded, %2 units").arg(path).arg(next.units.size()));
    });
    return application.exec();
}
