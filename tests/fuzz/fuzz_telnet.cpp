// Any bytes from a Telnet or RFC 2217 server, in pieces of any size, into the
// session that takes its stream apart.

#include "line/telnet.h"
#include "rig.h"

#include <cstdio>
#include <cstdlib>

using namespace orvel::line;
using orvel::fuzz::fail;

namespace {

struct Outcome
{
    QByteArray data;
    QByteArray reply;
    telnet::Session::Settings settings;
};

// A receiver for checking what the session writes back: it must be commands only.
struct Silent final : telnet::Decoder::Receiver
{
    void negotiation(std::uint8_t, std::uint8_t) override {}
    void subnegotiation(std::uint8_t, QByteArrayView) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size == 0)
        return 0;
    const bool comPort = input[0] & 1;
    const QByteArrayView stream(reinterpret_cast<const char *>(input) + 1, qsizetype(size - 1));

    // Whole.
    Outcome whole;
    {
        telnet::Session session(comPort);
        session.receive(stream, whole.data, whole.reply);
        whole.settings = session.settings();
    }
    // In pieces whose lengths the stream's own bytes choose.
    Outcome pieces;
    {
        telnet::Session session(comPort);
        qsizetype at = 0;
        std::uint8_t seed = input[0];
        while (at < stream.size()) {
            const qsizetype length = std::min<qsizetype>(stream.size() - at, 1 + (seed >> 1) % 17);
            session.receive(stream.sliced(at, length), pieces.data, pieces.reply);
            seed = std::uint8_t(stream[at] * 31 + seed);
            at += length;
        }
        pieces.settings = session.settings();
    }
    if (whole.data != pieces.data || whole.reply != pieces.reply || whole.settings != pieces.settings)
        fail("the pieces gave another result than the whole");
    if (whole.data.size() > stream.size())
        fail("more data out than bytes in");
    if (!stream.contains(char(telnet::kIac)) && whole.data != stream)
        fail("a stream without IAC changed");
    if (whole.reply.size() > stream.size() + 64)
        fail("the replies grew faster than the stream");
    if (!comPort && whole.settings != telnet::Session::Settings::NotAsked)
        fail("a raw session asked for line settings");

    // What the session writes back is commands only, never a data byte.
    telnet::Decoder check;
    Silent silent;
    QByteArray stray;
    check.feed(whole.reply, stray, silent);
    if (!stray.isEmpty())
        fail("a reply holds data bytes");

    // The projector's bytes, escaped and taken apart again, are themselves.
    telnet::Decoder roundTrip;
    QByteArray back;
    roundTrip.feed(telnet::encode(stream), back, silent);
    if (back != stream)
        fail("decode(encode(x)) is not x");
    return 0;
}
