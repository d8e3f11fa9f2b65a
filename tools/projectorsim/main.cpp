// orvel-projector-sim: a projector at the far end of a serial line, for trying
// and testing the panel without one; with --units, many of them at once. See --help.

#include "monitor/tokens.h"
#include "options.h"
#include "projector.h"
#include "settings/settingsstore.h"
#include "system/filesizelimit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTime>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace orvel;

namespace {

using sim::Options;

// What the projector says, and hears, in the panel's token form.
QString tokens(QByteArrayView bytes)
{
    return monitor::renderTokens(bytes).text;
}

void printLine(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// Hands each connection over as a bare descriptor: a unit reads and writes it as it does a
// pseudo-terminal, with no socket object and its buffers per unit.
class DescriptorServer final : public QTcpServer
{
public:
    std::function<void(int)> taken;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (taken)
            taken(int(descriptor));
        else
            ::close(int(descriptor));
    }
};

// One projector on one line: a pseudo-terminal, a serial device or a loopback TCP port.
class Unit final : public QObject
{
public:
    // `number` counts from 1; `alone` when it is the program's only unit (its lines then carry no number).
    Unit(const Options &options, int number, bool alone, std::function<void()> ended)
        : m_options(options), m_projector(options.projector, sim::Clock::now()), m_number(number),
          m_alone(alone), m_ended(std::move(ended))
    {
        connect(&m_noise, &QTimer::timeout, this, &Unit::sendNoise);
        m_noise.setSingleShot(true);
    }

    ~Unit() override { hangUp(); }

    // Opens its line; why it could not, or nothing.
    QString open()
    {
        if (!m_options.listen.isEmpty())
            return openListener();
        if (const QString why = m_options.device.isEmpty() ? openPseudoTerminal() : openDevice();
            !why.isEmpty())
            return why;
        watch();
        if (!m_options.link.isEmpty()) {
            // Only a link an earlier simulator left is replaced, never a file of someone else's.
            if (const QString why = sim::linkRefusal(m_options.link); !why.isEmpty()) {
                hangUp();
                return why;
            }
            QFile::remove(m_options.link);
            if (QFile::link(m_path, m_options.link))
                m_linkMade = true;
        }
        return QString();
    }

    // Records the line in the panel's store when asked to, and starts the noise.
    void start()
    {
        if (m_options.store > 0) {
            settings::SettingsStore store;
            if (!store.writeText(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(m_options.store),
                                 m_options.link.isEmpty() ? m_path : m_options.link))
                std::fprintf(stderr, "--store: %s\n", qPrintable(store.writeFailure()));
        }
        if (m_options.noise)
            scheduleNoise();
    }

    const QString &path() const { return m_path; }

    // A setting that changes while the unit runs.
    void apply(const sim::UnitRule &rule)
    {
        sim::applyRule(m_options, rule);
        m_projector.setSettings(m_options.projector, sim::Clock::now());
        if (rule.name == u"power")
            m_projector.pressPower(m_options.projector.power == sim::Power::On, sim::Clock::now());
        if (m_options.noise && !m_noise.isActive() && isOpen())
            scheduleNoise();
        else if (!m_options.noise)
            m_noise.stop();
    }

private:
    bool isOpen() const { return m_fd >= 0 || m_server.isListening(); }

    void watch()
    {
        m_reader = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_reader.get(), &QSocketNotifier::activated, this, &Unit::readLine);
    }

    // The notifier may be the one whose signal is running: it goes when the loop is back.
    void unwatch()
    {
        if (!m_reader)
            return;
        m_reader->setEnabled(false);
        m_reader.release()->deleteLater();
    }

    // A client of the loopback port that has gone, or is replaced by the next one.
    void dropClient()
    {
        unwatch();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_frames = sim::FrameReader();
        ++m_client; // a late reply to this client is not given to the next one
    }

    QString prefix() const { return m_alone ? QString() : QStringLiteral("unit %1 ").arg(m_number); }

    // One panel at a time on a loopback socket; its address ("tcp://HOST:PORT",
    // the port the system chose for :0) is printed and recorded as the device would be.
    QString openListener()
    {
        const QHostAddress host(m_options.listenHost);
        if (!m_server.listen(host, quint16(m_options.listenPort)))
            return QStringLiteral("--listen %1:%2: %3")
                .arg(m_options.listenHost)
                .arg(m_options.listenPort)
                .arg(m_server.errorString());
        m_server.taken = [this](int descriptor) {
            dropClient(); // one panel at a time: the newest is the one served
            m_fd = descriptor;
            ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
            watch();
        };
        const QString host6 = host.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + host.toString() + u']'
                                                                               : host.toString();
        m_path = QStringLiteral("tcp://%1:%2").arg(host6).arg(m_server.serverPort());
        m_options.listenPort = m_server.serverPort(); // a return after a hang-up comes back on the same port
        return QString();
    }

    QString openPseudoTerminal()
    {
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (::openpty(&m_fd, &m_slave, name, &raw, nullptr) != 0)
            return QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        m_path = QString::fromLocal8Bit(name);
        return QString();
    }

    QString openDevice()
    {
        const QByteArray path = QFile::encodeName(m_options.device);
        m_fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return QStringLiteral("%1: %2").arg(m_options.device,
                                                QString::fromLocal8Bit(std::strerror(errno)));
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
            const QString why =
                QStringLiteral("tcsetattr: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            ::close(m_fd);
            m_fd = -1;
            return why;
        }
        m_path = m_options.device;
        return QString();
    }

    void log(const char *direction, QByteArrayView bytes, const char *note = "")
    {
        if (!m_options.log)
            return;
        printLine(QStringLiteral("%1 %2%3 %4%5")
                      .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")), prefix(),
                           QString::fromLatin1(direction), tokens(bytes), QString::fromLatin1(note)));
    }

    void readLine()
    {
        char chunk[4096];
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            if (m_server.isListening()) {
                dropClient(); // the client closed its connection
                return;
            }
            // The panel's end is closed (EIO on a pseudo-terminal): wait for it calmly.
            m_reader->setEnabled(false);
            QTimer::singleShot(200, this, [this] {
                if (m_reader)
                    m_reader->setEnabled(true);
            });
            return;
        }
        feed(QByteArrayView(chunk, n));
    }

    void feed(QByteArrayView bytes)
    {
        m_frames.feed(std::string_view(bytes.data(), size_t(bytes.size())),
                      [this](std::string_view frame, bool cut) { handleFrame(frame, cut); });
    }

    void handleFrame(std::string_view frame, bool cut)
    {
        if (!isOpen() || m_hangingUp)
            return; // hung up by an earlier frame of the same read
        const QByteArray heard = QByteArray(frame.data(), qsizetype(frame.size())) + '\r';
        log("<-", heard, cut ? " (cut: too long)" : "");
        ++m_frameCount;
        if (m_options.hangupAfter > 0 && m_frameCount >= m_options.hangupAfter) {
            // Not from inside the socket's or the notifier's own signal, which hanging up deletes.
            QTimer::singleShot(0, this, &Unit::hangUpAndMaybeReturn);
            m_hangingUp = true;
            return;
        }
        if (m_options.silent || cut)
            return;
        const std::optional<std::string> reply = m_projector.answer(frame, sim::Clock::now());
        if (!reply)
            return;
        const QByteArray bytes(reply->data(), qsizetype(reply->size()));
        if (m_options.delayMs > 0)
            QTimer::singleShot(m_options.delayMs, this, [this, bytes, client = m_client] {
                if (client == m_client)
                    sendReply(bytes);
            });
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
        QTimer::singleShot(40, this, [this, rest = bytes.mid(half), client = m_client] {
            if (client == m_client)
                send(rest, "->", " (second part)");
        });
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
        m_server.close();
        unwatch();
        m_noise.stop();
        // The link goes only while it is still the one made here.
        if (m_linkMade && QFileInfo(m_options.link).symLinkTarget() == QFileInfo(m_path).absoluteFilePath())
            QFile::remove(m_options.link);
        m_linkMade = false;
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = m_slave = -1;
    }

    void hangUpAndMaybeReturn()
    {
        printLine(QStringLiteral("%1hung up after %2 frames").arg(prefix()).arg(m_frameCount));
        hangUp();
        m_frameCount = 0;
        m_hangingUp = false;
        m_frames = sim::FrameReader();
        if (m_options.returnAfterMs < 0) {
            m_ended();
            return;
        }
        QTimer::singleShot(m_options.returnAfterMs, this, [this] {
            if (const QString why = open(); !why.isEmpty()) {
                std::fprintf(stderr, "%s%s\n", qPrintable(prefix()), qPrintable(why));
                m_ended();
                return;
            }
            start();
            printLine(m_alone ? m_path : QStringLiteral("unit %1: %2").arg(m_number).arg(m_path));
        });
    }

    Options m_options;
    sim::Projector m_projector;
    sim::FrameReader m_frames;
    std::unique_ptr<QSocketNotifier> m_reader;
    DescriptorServer m_server;
    QTimer m_noise;
    QString m_path;
    const int m_number;
    const bool m_alone;
    std::function<void()> m_ended;
    int m_fd = -1;
    int m_slave = -1;
    long m_frameCount = 0;
    unsigned m_client = 0; // counts the clients of a loopback port
    bool m_linkMade = false;
    bool m_hangingUp = false;
};

// The signals, written to a pipe by their handler and read in the event loop.
int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Every unit, the commands given at run time and the signals.
class Simulator final : public QObject
{
public:
    explicit Simulator(const Options &options) : m_options(options) {}

    // Opens every unit's line and prints their addresses, unit 1 first; false when one could not be opened.
    bool open()
    {
        // Ready for commands and signals before any address is printed, so that one sent
        // as soon as the addresses are read is never lost (nor ends the program).
        if (!openControl() || !catchSignals())
            return false;
        const bool alone = m_options.units == 1;
        for (int number = 1; number <= m_options.units; ++number) {
            auto unit = std::make_unique<Unit>(sim::optionsOfUnit(m_options, number), number, alone, [this] {
                if (++m_ended == m_options.units)
                    QCoreApplication::quit();
            });
            if (const QString why = unit->open(); !why.isEmpty()) {
                std::fprintf(stderr, "%s%s\n",
                             alone ? "" : qPrintable(QStringLiteral("unit %1: ").arg(number)),
                             qPrintable(why));
                return false;
            }
            m_units.push_back(std::move(unit));
        }
        // Recorded in the store before any address is printed: whoever reads an address finds its port.
        for (const auto &unit : m_units)
            unit->start();
        QString addresses;
        for (const auto &unit : m_units)
            addresses += unit->path() + u'\n';
        std::fputs(qPrintable(addresses), stdout);
        std::fflush(stdout);
        return true;
    }

private:
    bool openControl()
    {
        if (m_options.control.isEmpty())
            return true;
        if (m_options.control == u"-") {
            m_controlFd = STDIN_FILENO;
        } else {
            // Opened for writing as well, so that the FIFO never reads as ended between two writers.
            struct stat info
            {
            };
            const QByteArray path = QFile::encodeName(m_options.control);
            if (::stat(path.constData(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
                std::fprintf(stderr, "--control %s: not a FIFO (make one with mkfifo)\n", path.constData());
                return false;
            }
            m_controlFd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (m_controlFd < 0) {
                std::perror(path.constData());
                return false;
            }
        }
        ::fcntl(m_controlFd, F_SETFL, ::fcntl(m_controlFd, F_GETFL) | O_NONBLOCK);
        m_control = std::make_unique<QSocketNotifier>(m_controlFd, QSocketNotifier::Read);
        connect(m_control.get(), &QSocketNotifier::activated, this, &Simulator::readControl);
        return true;
    }

    void readControl()
    {
        char chunk[4096];
        const ssize_t n = ::read(m_controlFd, chunk, sizeof chunk);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            // Standard input ended: the units go on as they are. The notifier whose signal
            // this is goes when the loop is back.
            m_control->setEnabled(false);
            m_control.release()->deleteLater();
            return;
        }
        m_pending.append(chunk, n);
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            runControlLine(QString::fromUtf8(line));
        }
        // A line past any sensible length is dropped, not kept growing.
        if (m_pending.size() > 64 * 1024) {
            std::fprintf(stderr, "control: a line over 64 KiB is dropped\n");
            m_pending.clear();
        }
    }

    void runControlLine(const QString &line)
    {
        const sim::ControlLine read = sim::readControlLine(line, m_options.units);
        if (!read.refusal.isEmpty()) {
            std::fprintf(stderr, "control: %s\n", qPrintable(read.refusal));
            return;
        }
        if (read.rules.empty())
            return;
        for (const sim::UnitRule &rule : read.rules)
            applyRule(rule);
        printLine(QStringLiteral("set ") + line.simplified());
    }

    void applyRule(const sim::UnitRule &rule)
    {
        for (int number = 1; number <= int(m_units.size()); ++number) {
            if (rule.units.contains(number))
                m_units[std::size_t(number - 1)]->apply(rule);
        }
    }

    bool catchSignals()
    {
        if (::pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            std::perror("pipe2");
            return false;
        }
        m_signals = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        connect(m_signals.get(), &QSocketNotifier::activated, this, &Simulator::readSignals);
        struct sigaction action
        {
        };
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int number : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2})
            ::sigaction(number, &action, nullptr);
        // A client gone while a reply is written is a lost reply, not the end of the program.
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }

    void readSignals()
    {
        char numbers[64];
        const ssize_t n = ::read(signalPipe[0], numbers, sizeof numbers);
        for (ssize_t i = 0; i < n; ++i) {
            if (numbers[i] == SIGINT || numbers[i] == SIGTERM) {
                QCoreApplication::quit();
            } else if (numbers[i] == SIGUSR1 || numbers[i] == SIGUSR2) {
                sim::UnitRule rule;
                rule.units = m_options.signalUnits;
                rule.name = QStringLiteral("silent");
                rule.value = numbers[i] == SIGUSR1 ? QStringLiteral("on") : QStringLiteral("off");
                rule.hasValue = true;
                applyRule(rule);
                printLine(numbers[i] == SIGUSR1 ? QStringLiteral("set silent by SIGUSR1")
                                                : QStringLiteral("set answering by SIGUSR2"));
            }
        }
    }

    const Options m_options;
    std::vector<std::unique_ptr<Unit>> m_units;
    int m_ended = 0;
    int m_controlFd = -1;
    std::unique_ptr<QSocketNotifier> m_control;
    QByteArray m_pending;
    std::unique_ptr<QSocketNotifier> m_signals;
};

// Each unit holds two descriptors (a pseudo-terminal's two ends, or a server and its client):
// the soft limit is raised as far as the hard one allows; too few for the units asked is said at once.
QString makeRoomForUnits(int units)
{
    const rlim_t needed = rlim_t(units) * 2 + 32;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed)
        return QString();
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(limit.rlim_max, needed);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= needed)
        return QString();
    return QStringLiteral("--units %1: needs about %2 open files, and at most %3 are allowed (ulimit -n)")
        .arg(units)
        .arg(needed)
        .arg(limit.rlim_max);
}

} // namespace

int main(int argc, char *argv[])
{
    orvel::system::failWritesPastFileSizeLimit();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvel-projector-sim"));

    const sim::CommandLine line = sim::readCommandLine(QCoreApplication::arguments());
    if (line.outcome == sim::CommandLine::Outcome::Help) {
        std::fputs(qPrintable(line.message), stdout);
        return 0;
    }
    QString refusal = line.message;
    if (!line.options.link.isEmpty()) {
        if (const QString why = sim::linkRefusal(line.options.link); !why.isEmpty())
            refusal += why + u'\n';
    }
    if (!refusal.isEmpty()) {
        std::fputs(qPrintable(refusal), stderr);
        return 2;
    }
    if (const QString why = makeRoomForUnits(line.options.units); !why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }

    Simulator simulator(line.options);
    if (!simulator.open())
        return 1;
    return application.exec();
}
