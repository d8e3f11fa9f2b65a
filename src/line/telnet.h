#pragma once

#include "line/linesettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>

// The Telnet stream (RFC 854/855) and its COM port control option (RFC 2217)
// as plain code, with no socket: bytes in, projector bytes and replies out.
namespace orvel::line::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// COM port option commands, client to server; the server confirms with the same number plus 100.
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kServerOffset = 100;
// SET-CONTROL's value for no flow control, the only control the panel's line runs with.
inline constexpr std::uint8_t kNoFlowControl = 1;

// Subnegotiation payloads longer than this are cut; no option of ours needs a tenth of it.
inline constexpr qsizetype kSubnegotiationLimit = 512;

// The data bytes as they go on the wire: every 0xFF doubled.
QByteArray encode(QByteArrayView data);

// Takes a Telnet stream apart in pieces of any size; a command split between two
// pieces is completed by the next. Data bytes come out unescaped; commands are
// handed to the receiver and never reach the data.
class Decoder
{
public:
    class Receiver
    {
    public:
        virtual ~Receiver() = default;
        virtual void negotiation(std::uint8_t verb, std::uint8_t option) = 0;
        virtual void subnegotiation(std::uint8_t option, QByteArrayView payload) = 0;
    };

    // Appends the data bytes of `bytes` to `data`.
    void feed(QByteArrayView bytes, QByteArray &data, Receiver &receiver);

private:
    enum class State
    {
        Data,
        Command,    // after IAC
        Option,     // after IAC WILL/WONT/DO/DONT
        Sub,        // after IAC SB: the option
        SubData,    // inside a subnegotiation
        SubCommand, // IAC inside a subnegotiation
    };

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::uint8_t m_subOption = 0;
    QByteArray m_sub;
};

// The client's side of a Telnet session: agrees binary transmission both ways
// (so CR and every byte pass as they are), and with the COM port option asks
// for the line settings and waits for the server to confirm each of them.
class Session final : private Decoder::Receiver
{
public:
    enum class Settings
    {
        NotAsked, // a raw Telnet session, or the server has not agreed to the option yet
        Pending,
        Confirmed,
        // The line cannot carry the projector's bytes: the server refused the line settings or,
        // for a raw session too, binary transmission. refusal() says which.
        Refused,
    };

    explicit Session(bool comPortControl, LineSettings wanted = {});

    // What the client says first.
    QByteArray greeting() const;
    // Takes bytes from the server: the projector's bytes go to `data`, what the
    // session answers goes to `reply` (to be written to the server as it is).
    void receive(QByteArrayView bytes, QByteArray &data, QByteArray &reply);

    Settings settings() const { return m_settings; }
    // The line settings the session asks the server for.
    const LineSettings &wanted() const { return m_wanted; }
    // Why the server's line settings are not the ones asked for, in words.
    QString refusal() const { return m_refusal; }

private:
    void negotiation(std::uint8_t verb, std::uint8_t option) override;
    void subnegotiation(std::uint8_t option, QByteArrayView payload) override;
    void askLineSettings();
    void refuseBinary();
    void confirm(std::uint8_t command, QByteArrayView value);

    bool wantLocal(std::uint8_t option) const;
    bool wantRemote(std::uint8_t option) const;

    Decoder m_decoder;
    const bool m_comPortControl;
    const LineSettings m_wanted;
    // Whether each option is on for our side (WILL) and the server's (DO), as last agreed.
    std::array<bool, 256> m_local{};
    std::array<bool, 256> m_remote{};
    // Options declined once (WONT to a DO, DONT to a WILL), never declined again.
    std::array<bool, 256> m_declinedLocal{};
    std::array<bool, 256> m_declinedRemote{};
    Settings m_settings = Settings::NotAsked;
    unsigned m_confirmed = 0; // bit n: command n confirmed
    QString m_refusal;
    QByteArray *m_reply = nullptr;
};

} // namespace orvel::line::telnet
