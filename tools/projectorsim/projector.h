#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A projector as the panel meets it at the far end of the line: it keeps its
// power, lamp and input state and answers each frame once its CR has arrived.
// Plain C++: the line, the clock and the command line are the program's.
namespace orvel::sim {

using Clock = std::chrono::steady_clock;

// Cuts a byte stream into frames at each CR. A line that runs past what any
// frame can be is kept only as "too long", so a flood without CR costs no memory.
class FrameReader
{
public:
    // The longest frame kept whole; a longer line is reported cut to this length.
    static constexpr std::size_t kLongestKept = 64;

    // Calls onFrame(text before the CR, whether it was cut) for each complete frame.
    void feed(std::string_view bytes, const std::function<void(std::string_view, bool)> &onFrame);
    std::size_t pending() const { return m_pending.size(); }

private:
    std::string m_pending;
    bool m_cut = false;
};

enum class Power
{
    Standby,
    On,
    Cooling,   // after power off: the lamp cools, and a power-on is refused
    WarmingUp, // after power on: the lamp ignites, and every command is refused
};

enum class Input
{
    Computer,
    Dvi,
    DviDComputer,
    DviVideo,
    DviAnalog,
    SVideo,
    Video,
};

struct Settings
{
    // Lamp time runs this many times faster than the clock while the lamp is on.
    double lampSpeed = 1.0;
    std::chrono::milliseconds cooling = std::chrono::seconds(30);
    // While the lamp warms up after a power-on the projector is busy: it refuses every
    // command (no reply) and answers the queries as not yet on ("POWR????" 0, "TLPS   1" 3).
    std::chrono::milliseconds warmUp{0};
    // Command codes whose commands are refused (no reply), as a projector without that function does.
    std::vector<std::string> refused;
    double lampHours = 1234.0;   // at the start
    double lampLifeHours = 3000; // lamp life 0 % once reached
    int condition = 0;           // TABN: 0 normal, 1, 2, 4 ... 64 for a fault, or a sum of faults
    Power power = Power::On;
};

class Projector
{
public:
    static constexpr char kAck = '\x06';
    static constexpr char kCR = '\x0D';

    explicit Projector(Settings settings, Clock::time_point now);

    // The reply to one frame (the text before its CR): a query's four-character value
    // field and CR, ACK for an accepted command, nothing for what it does not know.
    std::optional<std::string> answer(std::string_view frame, Clock::time_point now);

    // Settings changed while it runs (a fault that comes or goes); the power and the lamp
    // hours it has reached stay as they are.
    void setSettings(Settings settings, Clock::time_point now);

    // The power key on the projector itself: as "POWR   1" or "POWR   0" from the line, whatever
    // codes are refused; false when it is refused (a power-on while cooling, anything while warming up).
    bool pressPower(bool on, Clock::time_point now);

    Power power(Clock::time_point now);
    Input input() const { return m_input; }
    double lampHours(Clock::time_point now);

private:
    void advance(Clock::time_point now);
    std::optional<std::string> query(std::string_view frame, Clock::time_point now);
    bool setCommand(std::string_view frame, Clock::time_point now);
    bool switchPower(bool on, Clock::time_point now);

    Settings m_settings;
    Power m_power;
    Input m_input = Input::Computer;
    Clock::time_point m_last;
    Clock::time_point m_coolingEnds;
    Clock::time_point m_warmUpEnds;
    double m_lampHours;
};

// Whether a frame fills a catalog template: digits for "%", a sign or space for
// "#", an upper-case letter, digit, space or mark for "*", everything else as written.
bool fillsTemplate(std::string_view frame, std::string_view templ);
// Whether a frame is a command of the catalog, complete or with its placeholders filled.
bool inCatalog(std::string_view frame);

} // namespace orvel::sim
