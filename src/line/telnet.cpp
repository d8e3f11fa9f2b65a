/*
 * Implements a socket-free Telnet client. encode escapes outgoing data, and Decoder is a
 * byte-by-byte state machine that splits incoming bytes into data and commands. Session sits on
 * Decoder as its Receiver and answers WILL/WONT/DO/DONT and COM port subnegotiations. receive
 * points m_reply at the caller's buffer only for the span of one feed, so every answer the
 * callbacks append lands there. With the COM port option, the session sends all five line settings
 * when the server says DO for it, and moves from Pending to Confirmed only when all five come back
 * matching; a mismatch or a refused binary mode ends in Refused with a reason.
 */
#include "line/telnet.h"

#include <cstring>

namespace orvel::line::telnet {

namespace {

struct CommandName
{
    std::uint8_t command;
    const char *name;
};

// Names of the five setting commands, used in the refusal text.
constexpr CommandName kSettingNames[] = {
    {kSetBaudRate, "baud rate"}, {kSetDataSize, "data bits"},   {kSetParity, "parity"},
    {kSetStopSize, "stop bits"}, {kSetControl, "flow control"},
};

// One bit per setting command number, the same layout as m_confirmed; with commands 1 to 5, bits 1
// through 5 are set.
constexpr unsigned kAllSettings = (1u << kSetBaudRate) | (1u << kSetDataSize) | (1u << kSetParity) |
                                  (1u << kSetStopSize) | (1u << kSetControl);

// Builds the three bytes IAC, verb, option, e.g. IAC DO BINARY.
QByteArray command(std::uint8_t verb, std::uint8_t option)
{
    QByteArray bytes(3, Qt::Uninitialized);
    bytes[0] = char(kIac);
    bytes[1] = char(verb);
    bytes[2] = char(option);
    return bytes;
}

// The payload goes through encode, so a 0xFF inside it, such as a byte of the baud rate, cannot be
// read as IAC and close the subnegotiation early.
QByteArray subnegotiationBytes(std::uint8_t option, QByteArrayView payload)
{
    QByteArray bytes;
    bytes.append(char(kIac)).append(char(kSb)).append(char(option));
    bytes.append(encode(payload));
    bytes.append(char(kIac)).append(char(kSe));
    return bytes;
}

// Text for a value in the refusal message: parity and stop-size codes are looked up in kParities
// and kStopBitsRows, with "?" when the table has no such value, and flow control 1 reads as none.
QString valueText(std::uint8_t setting, std::uint32_t value)
{
    switch (setting) {
    case kSetBaudRate:
        return QStringLiteral("%1 baud").arg(value);
    case kSetParity:
        for (const ParityRow &row : kParities) {
            if (row.comPortValue == value)
                return QString::fromLatin1(row.name);
        }
        return QStringLiteral("?");
    case kSetStopSize:
        for (const StopBitsRow &row : kStopBitsRows) {
            if (row.comPortValue == value)
                return QString::fromLatin1(row.text);
        }
        return QStringLiteral("?");
    case kSetControl:
        return value == 1 ? QStringLiteral("none") : QStringLiteral("mode %1").arg(value);
    default:
        return QString::number(value);
    }
}

} // namespace

// Copies each run up to and including a 0xFF and then adds a second 0xFF, so 41 FF 42 becomes 41
// FF FF 42; memchr finds the run ends without a byte-by-byte loop.
QByteArray encode(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size());
    for (qsizetype start = 0; start < data.size();) {
        const void *found = std::memchr(data.data() + start, kIac, size_t(data.size() - start));
        const qsizetype end =
            found ? qsizetype(static_cast<const char *>(found) - data.data()) + 1 : data.size();
        out.append(data.data() + start, end - start);
        if (found)
            out.append(char(kIac));
        start = end;
    }
    return out;
}

// m_state lives between calls, so an IAC ending one piece and its verb starting the next still
// form one command.
void Decoder::feed(QByteArrayView bytes, QByteArray &data, Receiver &receiver)
{
    const char *const begin = bytes.data();
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = std::uint8_t(begin[i]);
        switch (m_state) {
        case State::Data: {
            // The projector's bytes up to the next IAC pass in one piece.
            const void *found = std::memchr(begin + i, kIac, size_t(size - i));
            const qsizetype end = found ? qsizetype(static_cast<const char *>(found) - begin) : size;
            data.append(begin + i, end - i);
            i = end;
            if (found)
                m_state = State::Command;
            break;
        }
        case State::SubCommand:
            // IAC IAC inside a subnegotiation is one literal 0xFF of payload, kept while under the
            // limit.
            if (byte == kIac) {
                if (m_sub.size() < kSubnegotiationLimit)
                    m_sub.append(char(kIac));
                m_state = State::SubData;
                break;
            }
            // IAC SE closes the payload; the state is back to Data before the callback runs.
            if (byte == kSe) {
                m_state = State::Data;
                receiver.subnegotiation(m_subOption, m_sub);
                m_sub.clear();
                break;
            }
            // Any other command ends a subnegotiation that was never closed; the
            // half-read payload is dropped and the command taken as it stands.
            m_sub.clear();
            [[fallthrough]];
        case State::Command:
            // IAC IAC outside a subnegotiation is one 0xFF of data.
            if (byte == kIac) {
                data.append(char(kIac));
                m_state = State::Data;
            } else if (byte >= kWill && byte <= kDont) {
                m_verb = byte;
                m_state = State::Option;
            } else if (byte == kSb) {
                m_state = State::Sub;
            } else {
                m_state = State::Data; // NOP, go-ahead, data mark, a stray SE...: nothing for the projector
            }
            break;
        case State::Option:
            // The byte after the verb is the option; it ends the command whatever its value.
            m_state = State::Data;
            receiver.negotiation(m_verb, byte);
            break;
        case State::Sub:
            m_subOption = byte;
            m_sub.clear();
            m_state = State::SubData;
            break;
        case State::SubData:
            // Bytes past kSubnegotiationLimit are dropped but the subnegotiation still ends at IAC
            // SE, so an overlong payload arrives cut to 512 bytes.
            if (byte == kIac)
                m_state = State::SubCommand;
            else if (m_sub.size() < kSubnegotiationLimit)
                m_sub.append(char(byte));
            break;
        }
    }
}

Session::Session(bool comPortControl, LineSettings wanted)
    : m_comPortControl(comPortControl), m_wanted(wanted)
{
    // The greeting asks for these, so the server's agreement needs no answer.
    m_local[kBinary] = m_remote[kBinary] = true;
    m_local[kSuppressGoAhead] = m_remote[kSuppressGoAhead] = true;
    // The COM port option counts as ours only when enabled, matching the WILL that greeting sends
    // for it.
    m_local[kComPortOption] = m_comPortControl;
}

// Options this side will turn on: binary and suppress-go-ahead always, the COM port option only
// for a session built with comPortControl.
bool Session::wantLocal(std::uint8_t option) const
{
    return option == kBinary || option == kSuppressGoAhead || (option == kComPortOption && m_comPortControl);
}

bool Session::wantRemote(std::uint8_t option) const
{
    // Not the server's echo: it would bring the panel's own frames back as replies.
    return option == kBinary || option == kSuppressGoAhead;
}

QByteArray Session::greeting() const
{
    QByteArray bytes = command(kWill, kBinary) + command(kDo, kBinary) + command(kWill, kSuppressGoAhead) +
                       command(kDo, kSuppressGoAhead);
    if (m_comPortControl)
        bytes += command(kWill, kComPortOption);
    return bytes;
}

void Session::receive(QByteArrayView bytes, QByteArray &data, QByteArray &reply)
{
    m_reply = &reply;
    m_decoder.feed(bytes, data, *this);
    m_reply = nullptr;
}

void Session::negotiation(std::uint8_t verb, std::uint8_t option)
{
    switch (verb) {
    case kDo:
        if (!wantLocal(option)) {
            // Said once: a server that asks again and again is not answered again and again.
            if (!m_declinedLocal[option]) {
                m_declinedLocal[option] = true;
                m_reply->append(command(kWont, option));
            }
            return;
        }
        // A DO for an option already on gets no second WILL, so agreement does not bounce back and
        // forth.
        if (!m_local[option]) {
            m_local[option] = true;
            m_reply->append(command(kWill, option));
        }
        // The server's DO for the COM port option sends the settings, once per session; after
        // Pending, Confirmed or Refused, a repeated DO asks nothing.
        if (option == kComPortOption && m_settings == Settings::NotAsked)
            askLineSettings();
        return;
    case kDont:
        // DONT BINARY refuses the line even though the option bookkeeping below still runs.
        if (option == kBinary)
            refuseBinary();
        // Matters only when the session asked for the option, and an earlier reason is kept.
        if (option == kComPortOption && m_comPortControl && m_settings != Settings::Refused) {
            m_settings = Settings::Refused;
            m_refusal = QStringLiteral("the server does not take line settings (no RFC 2217 support)");
        }
        if (m_local[option]) {
            m_local[option] = false;
            m_reply->append(command(kWont, option));
        }
        return;
    case kWill:
        // A WILL for an unwanted option, such as ECHO, is answered with DONT once.
        if (!wantRemote(option)) {
            if (!m_declinedRemote[option]) {
                m_declinedRemote[option] = true;
                m_reply->append(command(kDont, option));
            }
            return;
        }
        if (!m_remote[option]) {
            m_remote[option] = true;
            m_reply->append(command(kDo, option));
        }
        return;
    case kWont:
        if (option == kBinary)
            refuseBinary();
        if (m_remote[option]) {
            m_remote[option] = false;
            m_reply->append(command(kDont, option));
        }
        return;
    default:
        return;
    }
}

void Session::refuseBinary()
{
    // Without binary transmission a Telnet line turns every CR into CR NUL or CR LF and
    // the projector would read frames the panel never sent.
    if (m_settings == Settings::Refused)
        return;
    // Refused is never left: askLineSettings needs NotAsked, and subnegotiation checks only while
    // Pending.
    m_settings = Settings::Refused;
    m_refusal = QStringLiteral("the server refuses binary transmission (its Telnet line would need CR NUL "
                               "after every CR)");
}

void Session::askLineSettings()
{
    m_settings = Settings::Pending;
    // The baud rate goes as four bytes, most significant first, e.g. 9600 becomes 00 00 25 80; the
    // other settings are one byte each, and all five subnegotiations go into the same reply.
    const auto baud = std::uint32_t(m_wanted.baudRate);
    const char baudBytes[] = {char(kSetBaudRate), char(baud >> 24), char(baud >> 16), char(baud >> 8),
                              char(baud)};
    m_reply->append(subnegotiationBytes(kComPortOption, QByteArrayView(baudBytes, sizeof baudBytes)));
    const std::pair<std::uint8_t, std::uint8_t> rest[] = {
        {kSetDataSize, m_wanted.dataBits},
        {kSetParity, m_wanted.comPortParity()},
        {kSetStopSize, m_wanted.comPortStopSize()},
        {kSetControl, kNoFlowControl},
    };
    for (const auto &[setting, value] : rest) {
        const char payload[] = {char(setting), char(value)};
        m_reply->append(subnegotiationBytes(kComPortOption, QByteArrayView(payload, sizeof payload)));
    }
}

void Session::subnegotiation(std::uint8_t option, QByteArrayView payload)
{
    // Server replies are checked only while Pending. A code at or below 100 is no server answer;
    // above it, e.g. 101 is the answer to the baud rate command.
    if (option != kComPortOption || payload.isEmpty() || m_settings != Settings::Pending)
        return;
    const auto code = std::uint8_t(payload[0]);
    if (code <= kServerOffset)
        return;
    confirm(std::uint8_t(code - kServerOffset), payload.sliced(1));
}

void Session::confirm(std::uint8_t setting, QByteArrayView value)
{
    std::uint32_t wanted = 0;
    std::uint32_t got = 0;
    if (setting == kSetBaudRate) {
        // A baud answer shorter than four bytes is ignored, and the session stays Pending.
        if (value.size() < 4)
            return;
        wanted = std::uint32_t(m_wanted.baudRate);
        for (int i = 0; i < 4; ++i)
            got = (got << 8) | std::uint8_t(value[i]);
    } else {
        // Indexed by setting number; entries 0 and 1 are never read, since baud has its own branch
        // and anything below kSetDataSize returns.
        const std::uint8_t wantedSmall[] = {
            0, 0, m_wanted.dataBits, m_wanted.comPortParity(), m_wanted.comPortStopSize(), kNoFlowControl};
        if (setting >= std::size(wantedSmall) || setting < kSetDataSize || value.isEmpty())
            return; // a notification (line state, modem state...) or a signature: nothing to check
        wanted = wantedSmall[setting];
        got = std::uint8_t(value[0]);
    }
    // Any one mismatched setting refuses the line, naming both values, e.g. baud rate: 19200 baud
    // instead of 9600 baud.
    if (got != wanted) {
        const char *name = "setting";
        for (const CommandName &row : kSettingNames) {
            if (row.command == setting)
                name = row.name;
        }
        m_settings = Settings::Refused;
        m_refusal = QStringLiteral("the server refused the line settings (%1: %2 instead of %3)")
                        .arg(QString::fromLatin1(name), valueText(setting, got), valueText(setting, wanted));
        return;
    }
    // A repeated confirmation sets the same bit again, so Confirmed needs all five distinct
    // settings, not merely five replies.
    m_confirmed |= 1u << setting;
    if ((m_confirmed & kAllSettings) == kAllSettings)
        m_settings = Settings::Confirmed;
}

} // namespace orvel::line::telnet
