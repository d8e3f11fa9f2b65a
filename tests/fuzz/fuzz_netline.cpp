// A hostile serial-device server on loopback: the network line opened on it (raw or
// RFC 2217) while the server sends a byte stream of the fuzzer's choosing in pieces,
// fast or slow, reads what the line sends or never does, and then hangs up, resets or
// stays. The event loop turns in bounded steps; after each one the line's bounds must hold.
//
// Input: one byte of choices, then pieces as [repeat][length][bytes]: a piece goes out
// up to 4,096 times, so a few bytes of input make a flood of a megabyte.

#include "line/socketline.h"
#include "rig.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using namespace orvel::line;
using orvel::fuzz::fail;

namespace {

// All that one input may make the server send.
constexpr qint64 kStreamLimit = 1024 * 1024;
// What the server hands its socket at a time.
constexpr qsizetype kServerPiece = 16 * 1024;
// Turns of the loop without anything moving before a phase is over.
constexpr int kIdleSteps = 20;
constexpr int kStepLimit = 4000;
// Turns for a raw line to open once the server has taken the connection.
constexpr int kOpenSteps = 200;
// Turns for the line to tell that the server has gone, once it is read again.
constexpr int kEndSteps = 1000;

enum class Ending
{
    Reset,       // the server aborts with a reset
    Close,       // the server hangs up after what it sent
    LineCloses,  // the panel closes the line first
    ServerStays, // the panel closes, the server still sending
};

enum class Pace
{
    Eager,     // the reader takes every turn
    Slow,      // every eighth turn
    Never,     // not until the end
    EagerSend, // every turn, and sends a frame every turn
};

struct Piece
{
    QByteArray bytes;
    int repeats;
};

// The server's stream, made piece by piece as the socket takes it, never held whole.
class Stream
{
public:
    explicit Stream(std::vector<Piece> pieces) : m_pieces(std::move(pieces)) {}
    bool done() const { return m_at >= m_pieces.size(); }
    QByteArray next(qsizetype most)
    {
        QByteArray out;
        while (!done() && out.size() < most) {
            const Piece &piece = m_pieces[m_at];
            const qsizetype take = std::min(piece.bytes.size() - m_offset, most - out.size());
            out += piece.bytes.mid(m_offset, take);
            m_offset += take;
            if (m_offset == piece.bytes.size()) {
                m_offset = 0;
                if (++m_repeat >= piece.repeats) {
                    m_repeat = 0;
                    ++m_at;
                }
            }
        }
        return out;
    }

private:
    std::vector<Piece> m_pieces;
    size_t m_at = 0;
    int m_repeat = 0;
    qsizetype m_offset = 0;
};

QTcpServer *g_server = nullptr;
QTimer *g_tick = nullptr;

// One turn of the loop: what is there, or at most a millisecond's wait for it.
void step()
{
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A reset rather than a hang-up: neither end keeps the connection in TIME_WAIT, so
// many thousands of inputs do not use up the loopback's ports.
void resetServerSide(QTcpSocket *socket)
{
    if (socket->socketDescriptor() >= 0) {
        const linger now{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    socket->abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    g_server = new QTcpServer;
    if (!g_server->listen(QHostAddress::LocalHost, 0))
        fail("no loopback server");
    // Every wait for events ends within a millisecond.
    g_tick = new QTimer;
    g_tick->start(1ms);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t choice = data[0];
    const bool rfc2217 = choice & 1;
    const bool serverReads = choice & 2;
    const auto ending = Ending((choice >> 2) & 3);
    const auto pace = Pace((choice >> 4) & 3);

    std::vector<Piece> pieces;
    qint64 total = 0;
    for (size_t at = 1; at + 2 <= size && total < kStreamLimit;) {
        const unsigned count = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        at += 2;
        if (length == 0)
            continue;
        int repeats = count < 200 ? int(count) + 1 : 1 << std::min(12u, count - 190);
        repeats = int(std::min<qint64>(repeats, (kStreamLimit - total) / qint64(length) + 1));
        pieces.push_back({QByteArray(reinterpret_cast<const char *>(data + at), qsizetype(length)), repeats});
        total += qint64(length) * repeats;
        at += length;
    }
    Stream stream(pieces);
    Stream expected(pieces); // what a raw line must give out, in order

    // Connections a previous input left behind are not this one's.
    while (QTcpSocket *stale = g_server->nextPendingConnection())
        delete stale;

    bool opened = false;
    bool failed = false;
    bool lost = false;
    SocketLine line;
    QObject::connect(&line, &SocketLine::opened, &line, [&] {
        if (opened || failed || lost)
            fail("opened after the open had ended");
        opened = true;
    });
    QObject::connect(&line, &SocketLine::openFailed, &line, [&](const QString &why) {
        if (opened || failed || why.isEmpty())
            fail("an open failed twice, after it opened, or without a reason");
        failed = true;
    });
    QObject::connect(&line, &SocketLine::lost, &line, [&](const QString &reason) {
        if (!opened || lost || reason.isEmpty())
            fail("a line lost that was never open, lost twice, or without a reason");
        lost = true;
    });

    const quint16 port = g_server->serverPort();
    line.open(RemoteAddress{rfc2217 ? RemoteAddress::Kind::Rfc2217 : RemoteAddress::Kind::RawTcp,
                            QStringLiteral("127.0.0.1"), port,
                            QStringLiteral("%1://127.0.0.1:%2").arg(rfc2217 ? "rfc2217" : "tcp").arg(port)});

    std::unique_ptr<QTcpSocket> server;
    qint64 delivered = 0;
    const auto check = [&] {
        if (line.bytesAvailable() > SocketLine::kPendingLimit)
            fail("more input waits for the reader than its bound");
        if (line.heldBytes() > kOutputQueueLimit)
            fail("more output waits for the server than the output limit");
        if (line.isOpen() && (!opened || failed || lost))
            fail("open without having said so");
    };
    const auto read = [&] {
        const QByteArray bytes = line.readAll();
        delivered += bytes.size();
        if (delivered > total)
            fail("the line gave out more than the server sent");
        if (!rfc2217 && expected.next(bytes.size()) != bytes)
            fail("a raw line gave out other bytes than the server sent, or in another order");
        check();
    };

    // The server sends; the reader takes at its pace.
    int idle = 0;
    int sinceAccepted = 0;
    for (int i = 0; i < kStepLimit && idle < kIdleSteps; ++i) {
        if (!server && g_server->hasPendingConnections()) {
            server.reset(g_server->nextPendingConnection());
            server->setParent(nullptr);
            // A server that does not read takes in one byte and lets the rest pile up in the network.
            if (!serverReads)
                server->setReadBufferSize(1);
        }
        bool moved = false;
        if (server) {
            ++sinceAccepted;
            while (server->bytesToWrite() < kServerPiece && !stream.done()) {
                server->write(stream.next(kServerPiece));
                moved = true;
            }
            if (serverReads && server->bytesAvailable() > 0)
                server->readAll();
        }
        const qint64 before = line.bytesAvailable();
        const qint64 sentBefore = server ? server->bytesToWrite() : 0;
        step();
        check();
        moved = moved || line.bytesAvailable() != before || (server && server->bytesToWrite() != sentBefore);
        if (pace == Pace::Eager || pace == Pace::EagerSend || (pace == Pace::Slow && i % 8 == 7)) {
            moved = moved || line.bytesAvailable() > 0;
            read();
        }
        if (pace == Pace::EagerSend && line.isOpen())
            line.write(QByteArrayLiteral("00VOL1+\r"));
        check();
        if (!rfc2217 && sinceAccepted > kOpenSteps && !opened && !failed)
            fail("a raw line did not open though the server took the connection");
        idle = (moved || !server) ? 0 : idle + 1;
    }

    // The end, as the input chose it. Whatever the server does, the line must come to
    // know of it once read again: lost, or the open failed.
    if (server && (ending == Ending::Reset || ending == Ending::Close)) {
        const bool wasOpening = line.isOpening();
        const bool wasOpen = line.isOpen();
        if (ending == Ending::Reset)
            resetServerSide(server.get());
        else
            server->disconnectFromHost();
        for (int i = 0; i < kEndSteps && (line.isOpen() || line.isOpening()); ++i) {
            step();
            read();
        }
        if (line.isOpen() || line.isOpening())
            fail("the server went away and the line did not notice");
        if ((wasOpen || wasOpening) && !failed && !lost)
            fail("the line ended without saying so");
    } else if (ending == Ending::ServerStays) {
        for (int i = 0; i < kIdleSteps; ++i) {
            step();
            check();
        }
    }
    line.close();
    if (line.isOpen() || line.isOpening() || line.bytesAvailable() != 0)
        fail("a closed line still open or holding input");
    if (server)
        resetServerSide(server.get());
    // Nothing of this input is left for the next: the sockets' last notices go here.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    return 0;
}
