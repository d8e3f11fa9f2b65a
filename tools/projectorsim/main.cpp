// orvel-projector-sim: a projector at the far end of a serial line, for trying
// and testing the panel without one. See --help.

#include "monitor/tokens.h"
#include "projector.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QSocketNotifier>
#include <QTime>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace orvel;

namespace {

volatile std::sig_atomic_t stopping = 0;

struct Options
{
    QString device;      // a real serial device; empty: a pseudo-terminal
    int store = 0;       // record the pseudo-terminal as this port number
    QString link;        // name the device by this link too
    bool silent = false; // never answer
    int delayMs = 0;
    bool split = false;
    bool noise = false;
    long hangupAfter = 0; // frames; 0: never
    int returnAfterMs = -1;
    bool log = false;
    sim::Settings projector;
};

// What the projector says, and hears, in the panel's token form.
QString tokens(QByteArrayView bytes)
{
    return monitor::renderTokens(bytes).text;
}

class Simulator final : public QObject
{
public:
    explicit Simulator(const Options &options)
        : m_options(options), m_projector(options.projector, sim::Clock::now())
    {
        connect(&m_noise, &QTimer::timeout, this, &Simulator::sendNoise);
        m_noise.setSingleShot(true);
    }

    ~Simulator() override { hangUp(); }

    bool open()
    {
        if (m_options.device.isEmpty() ? !openPseudoTerminal() : !openDevice())
            return false;
        m_reader = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_reader.get(), &QSocketNotifier::activated, this, &Simulator::readLine);
        if (!m_options.link.isEmpty()) {
            QFile::remove(m_options.link);
            QFile::link(m_path, m_options.link);
        }
        if (m_options.store > 0) {
            QSettings settings(QStringLiteral("ORVEL"), QStringLiteral("ORVEL"));
            settings.setValue(QStringLiteral("Ports/COM%1").arg(m_options.store),
                              m_options.link.isEmpty() ? m_path : m_options.link);
            settings.sync();
        }
        std::printf("%s\n", qPrintable(m_path));
        std::fflush(stdout);
        if (m_options.noise)
            scheduleNoise();
        return true;
    }

private:
    bool openPseudoTerminal()
    {
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (::openpty(&m_fd, &m_slave, name, &raw, nullptr) != 0) {
            std::perror("openpty");
            return false;
        }
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_path = QString::fromLocal8Bit(name);
        return true;
    }

    bool openDevice()
    {
        const QByteArray path = QFile::encodeName(m_options.device);
        m_fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0) {
            std::perror(path.constData());
            return false;
        }
        // 9600 baud, no parity, 8 data bits, 1 stop bit, no flow control, bytes untranslated.
        termios line{};
        ::tcgetattr(m_fd, &line);
        cfmakeraw(&line);
        cfsetispeed(&line, B9600);
        cfsetospeed(&line, B9600);
        line.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
        line.c_cflag |= CS8 | CLOCAL | CREAD;
        line.c_iflag &= ~(IXON | IXOFF | IXANY);
        if (::tcsetattr(m_fd, TCSANOW, &line) != 0) {
            std::perror("tcsetattr");
            return false;
        }
        m_path = m_options.device;
        return true;
    }

    void log(const char *direction, QByteArrayView bytes, const char *note = "")
    {
        if (!m_options.log)
            return;
        std::printf("%s %s %s%s\n", qPrintable(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))),
                    direction, qPrintable(tokens(bytes)), note);
        std::fflush(stdout);
    }

    void readLine()
    {
        char chunk[4096];
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // The panel's end is closed (EIO on a pseudo-terminal): wait for it calmly.
            m_reader->setEnabled(false);
            QTimer::singleShot(200, this, [this] {
                if (m_reader)
                    m_reader->setEnabled(true);
            });
            return;
        }
        m_frames.feed(std::string_view(chunk, size_t(n)),
                      [this](std::string_view frame, bool cut) { handleFrame(frame, cut); });
    }

    void handleFrame(std::string_view frame, bool cut)
    {
        const QByteArray heard = QByteArray(frame.data(), qsizetype(frame.size())) + '\r';
        log("<-", heard, cut ? " (cut: too long)" : "");
        ++m_frameCount;
        if (m_options.hangupAfter > 0 && m_frameCount >= m_options.hangupAfter) {
            hangUpAndMaybeReturn();
            return;
        }
        if (m_options.silent || cut)
            return;
        const std::optional<std::string> reply = m_projector.answer(frame, sim::Clock::now());
        if (!reply)
            return;
        const QByteArray bytes(reply->data(), qsizetype(reply->size()));
        if (m_options.delayMs > 0)
            QTimer::singleShot(m_options.delayMs, this, [this, bytes] { sendReply(bytes); });
        else
            sendReply(bytes);
    }

    void sendReply(const QByteArray &bytes)
    {
        if (!m_options.split || bytes.size() < 2) {
            send(bytes, "->");
            return;
        }
        // In two writes with a pause between: the panel sees the reply arrive in pieces.
        const qsizetype half = bytes.size() / 2;
        send(bytes.left(half), "->", " (first part)");
        QTimer::singleShot(40, this, [this, rest = bytes.mid(half)] { send(rest, "->", " (second part)"); });
    }

    void send(const QByteArray &bytes, const char *direction, const char *note = "")
    {
        if (m_fd < 0)
            return;
        log(direction, bytes, note);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return; // nobody reads: what does not fit is lost, as on a line
        }
    }

    void scheduleNoise() { m_noise.start(QRandomGenerator::global()->bounded(150, 700)); }

    void sendNoise()
    {
        // Stray bytes of every value, between replies.
        QByteArray stray(QRandomGenerator::global()->bounded(1, 9), Qt::Uninitialized);
        for (char &c : stray)
            c = char(QRandomGenerator::global()->bounded(256));
        send(stray, "~>", " (noise)");
        scheduleNoise();
    }

    void hangUp()
    {
        m_reader.reset();
        m_noise.stop();
        if (!m_options.link.isEmpty())
            QFile::remove(m_options.link);
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = m_slave = -1;
    }

    void hangUpAndMaybeReturn()
    {
        std::printf("hung up after %ld frames\n", m_frameCount);
        std::fflush(stdout);
        hangUp();
        m_frameCount = 0;
        if (m_options.returnAfterMs < 0) {
            QCoreApplication::quit();
            return;
        }
        QTimer::singleShot(m_options.returnAfterMs, this, [this] {
            if (!open())
                QCoreApplication::exit(1);
        });
    }

    Options m_options;
    sim::Projector m_projector;
    sim::FrameReader m_frames;
    std::unique_ptr<QSocketNotifier> m_reader;
    QTimer m_noise;
    QString m_path;
    int m_fd = -1;
    int m_slave = -1;
    long m_frameCount = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvel-projector-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays a projector at the far end of a serial line. By default it opens a pseudo-terminal and\n"
        "prints the path of its device on the first line; point a port number at it with --store.\n"
        "It answers every frame the panel can send once its CR has arrived: queries with their value\n"
        "field and CR, accepted commands with ACK (0x06), and unknown or malformed frames not at all."));
    parser.addHelpOption();
    const QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("Use this serial device (9600 8N1) instead of a pseudo-terminal."),
        QStringLiteral("path"));
    const QCommandLineOption store(
        QStringLiteral("store"),
        QStringLiteral("Record the device as port <n> (1 to 15) under \"Ports\" in the "
                       "panel's settings store."),
        QStringLiteral("n"));
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Name the device by a link of this path as well (removed on hang-up)."),
        QStringLiteral("path"));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("Never answer."));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Answer <ms> milliseconds late."),
                                   QStringLiteral("ms"));
    const QCommandLineOption split(QStringLiteral("split"),
                                   QStringLiteral("Send each reply in two writes with a pause between."));
    const QCommandLineOption noise(QStringLiteral("noise"),
                                   QStringLiteral("Send stray bytes of every value between replies."));
    const QCommandLineOption hangup(
        QStringLiteral("hangup-after"),
        QStringLiteral("Close the line after <n> frames, as an unplugged adapter would."),
        QStringLiteral("n"));
    const QCommandLineOption comeBack(QStringLiteral("return-after"),
                                      QStringLiteral("After a hang-up, come back on a new line after <ms> "
                                                     "milliseconds (with --link, under the same name)."),
                                      QStringLiteral("ms"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Print each frame received (<-) and each reply sent (->) in the "
                       "panel's token form, with a timestamp."));
    const QCommandLineOption lampSpeed(QStringLiteral("lamp-speed"),
                                       QStringLiteral("Let lamp hours run <x> times faster than the clock."),
                                       QStringLiteral("x"), QStringLiteral("1"));
    const QCommandLineOption cooling(QStringLiteral("cooling"),
                                     QStringLiteral("Seconds of cooling after power off (default 30)."),
                                     QStringLiteral("s"), QStringLiteral("30"));
    const QCommandLineOption standby(QStringLiteral("standby"),
                                     QStringLiteral("Start in standby, lamp off."));
    const QCommandLineOption condition(
        QStringLiteral("condition"),
        QStringLiteral("Projector condition to report: 0 normal, or 1, 2, 4, 8, 16, "
                       "32, 64 for a fault."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption warmUp(
        QStringLiteral("warm-up"),
        QStringLiteral("Seconds of warm-up after power on (default 0): busy, every "
                       "command refused, POWR???? answers 0 and TLPS 3."),
        QStringLiteral("s"), QStringLiteral("0"));
    const QCommandLineOption refuse(
        QStringLiteral("refuse"),
        QStringLiteral("Refuse (never answer) the commands of these codes, as FREZ,IMBK."),
        QStringLiteral("codes"));
    parser.addOptions({device, store, link, silent, delay, split, noise, hangup, comeBack, log, lampSpeed,
                       cooling, standby, condition, warmUp, refuse});
    parser.process(application);

    Options options;
    bool ok = true;
    const auto number = [&](const QCommandLineOption &option, long low, long high, long fallback) {
        if (!parser.isSet(option))
            return fallback;
        bool valid = false;
        const long value = parser.value(option).toLong(&valid);
        if (!valid || value < low || value > high) {
            std::fprintf(stderr, "--%s: %s is not a number from %ld to %ld\n",
                         qPrintable(option.names().first()), qPrintable(parser.value(option)), low, high);
            ok = false;
        }
        return value;
    };
    options.device = parser.value(device);
    options.store = int(number(store, 1, 15, 0));
    options.link = parser.value(link);
    options.silent = parser.isSet(silent);
    options.delayMs = int(number(delay, 0, 600000, 0));
    options.split = parser.isSet(split);
    options.noise = parser.isSet(noise);
    options.hangupAfter = number(hangup, 1, 1000000000, 0);
    options.returnAfterMs = int(number(comeBack, 0, 600000, -1));
    options.log = parser.isSet(log);
    options.projector.lampSpeed =
        parser.value(lampSpeed).toDouble(&ok) > 0 ? parser.value(lampSpeed).toDouble() : 1;
    options.projector.cooling = std::chrono::seconds(number(cooling, 0, 86400, 30));
    options.projector.condition = int(number(condition, 0, 64, 0));
    options.projector.warmUp = std::chrono::seconds(number(warmUp, 0, 86400, 0));
    for (const QString &code : parser.value(refuse).split(u',', Qt::SkipEmptyParts))
        options.projector.refused.push_back(code.trimmed().toStdString());
    options.projector.power = parser.isSet(standby) ? sim::Power::Standby : sim::Power::On;
    if (!ok)
        return 2;

    Simulator simulator(options);
    if (!simulator.open())
        return 1;

    std::signal(SIGINT, [](int) { stopping = 1; });
    std::signal(SIGTERM, [](int) { stopping = 1; });
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, &application, [] {
        if (stopping)
            QCoreApplication::quit();
    });
    stopper.start(100);
    return application.exec();
}
