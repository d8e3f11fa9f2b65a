// orvel-projector-sim: a projector at the far end of a serial line, for trying
// and testing the panel without one. See --help.

#include "monitor/tokens.h"
#include "options.h"
#include "projector.h"
#include "settings/settingsstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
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

using sim::Options;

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
        if (!m_options.listen.isEmpty())
            return openListener();
        if (m_options.device.isEmpty() ? !openPseudoTerminal() : !openDevice())
            return false;
        m_reader = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_reader.get(), &QSocketNotifier::activated, this, &Simulator::readLine);
        if (!m_options.link.isEmpty()) {
            // Only a link an earlier simulator left is replaced, never a file of someone else's.
            if (const QString why = sim::linkRefusal(m_options.link); !why.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(why));
                hangUp();
                return false;
            }
            QFile::remove(m_options.link);
            if (QFile::link(m_path, m_options.link))
                m_linkMade = true;
        }
        announce();
        return true;
    }

    void announce()
    {
        if (m_options.store > 0) {
            settings::SettingsStore store;
            if (!store.writeText(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(m_options.store),
                                 m_options.link.isEmpty() ? m_path : m_options.link))
                std::fprintf(stderr, "--store: %s\n", qPrintable(store.writeFailure()));
        }
        std::printf("%s\n", qPrintable(m_path));
        std::fflush(stdout);
        if (m_options.noise)
            scheduleNoise();
    }

private:
    // One panel at a time on a loopback socket; its address ("tcp://HOST:PORT",
    // the port the system chose for :0) is printed and recorded as the device would be.
    bool openListener()
    {
        const qsizetype colon = m_options.listen.lastIndexOf(u':');
        const QHostAddress host(m_options.listen.left(colon).remove(u'[').remove(u']'));
        if (colon < 0 || !host.isLoopback() ||
            !m_server.listen(host, m_options.listen.mid(colon + 1).toUShort())) {
            std::fprintf(stderr, "--listen %s: not a loopback HOST:PORT that is free\n",
                         qPrintable(m_options.listen));
            return false;
        }
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *next = m_server.nextPendingConnection()) {
                if (m_socket)
                    m_socket->deleteLater();
                m_socket = next;
                connect(next, &QTcpSocket::readyRead, this, [this, next] { feed(next->readAll()); });
            }
        });
        const QString host6 = host.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + host.toString() + u']'
                                                                               : host.toString();
        m_path = QStringLiteral("tcp://%1:%2").arg(host6).arg(m_server.serverPort());
        m_options.listen = m_path.mid(6); // a return after a hang-up comes back on the same port
        announce();
        return true;
    }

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
        feed(QByteArrayView(chunk, n));
    }

    void feed(QByteArrayView bytes)
    {
        m_frames.feed(std::string_view(bytes.data(), size_t(bytes.size())),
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
        if (m_socket) {
            log(direction, bytes, note);
            m_socket->write(bytes);
            return;
        }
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
        delete m_socket;
        m_reader.reset();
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
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QTimer m_noise;
    QString m_path;
    int m_fd = -1;
    int m_slave = -1;
    long m_frameCount = 0;
    bool m_linkMade = false;
};

} // namespace

int main(int argc, char *argv[])
{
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
    const Options &options = line.options;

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
