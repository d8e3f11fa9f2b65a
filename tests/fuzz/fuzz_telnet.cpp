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
    QString refusal;
};

// A receiver for checking what the session writes back: it must be commands only, and
// offers the COM port option only where the session has it.
struct Silent final : telnet::Decoder::Receiver
{
    void negotiation(std::uint8_t verb, std::uint8_t option) override
    {
        comPortOffered |= verb == telnet::kWill && option == telnet::kComPortOption;
    }
    void subnegotiation(std::uint8_t option, QByteArrayView) override
    {
        comPortAsked |= option == telnet::kComPortOption;
    }
    bool comPortOffered = false;
    bool comPortAsked = false;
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
        whole.refusal = session.refusal();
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
        pieces.refusal = session.refusal();
    }
    if (whole.data != pieces.data || whole.reply != pieces.reply || whole.settings != pieces.settings ||
        whole.refusal != pieces.refusal)
        fail("the pieces gave another result than the whole");
    if (whole.data.size() > stream.size())
        fail("more data out than bytes in");
    if (!stream.contains(char(telnet::kIac)) && whole.data != stream)
        fail("a stream without IAC changed");
    if (whole.reply.size() > stream.size() + 64)
        fail("the replies grew faster than the stream");
    // A raw session never asks for line settings nor takes any as confirmed; it is refused only
    // where the server will not have binary transmission, which a raw line needs as much.
    if (!comPort && whole.settings != telnet::Session::Settings::NotAsked &&
        !(whole.settings == telnet::Session::Settings::Refused &&
          whole.refusal.contains(QLatin1String("binary transmission"))))
        fail("a raw session asked for line settings");
    if ((whole.settings == telnet::Session::Settings::Refused) == whole.refusal.isEmpty())
        fail("a refusal without its reason, or a reason without the refusal");

    // What the session writes back is commands only, never a data byte.
    telnet::Decoder check;
    Silent silent;
    QByteArray stray;
    check.feed(whole.reply, stray, silent);
    if (!stray.isEmpty())
        fail("a reply holds data bytes");
    if (!comPort && (silent.comPortOffered || silent.comPortAsked))
        fail("a raw session offered the COM port option or asked for line settings");

    // The projector's bytes, escaped and taken apart again, are themselves.
    telnet::Decoder roundTrip;
    QByteArray back;
    roundTrip.feed(telnet::encode(stream), back, silent);
    if (back != stream)
        fail("decode(encode(x)) is not x");
    return 0;
}
