/*
 * Simulates the projector at the far end of the line. FrameReader cuts incoming bytes into frames,
 * and Projector::answer turns each frame into a reply. Every public Projector call first runs
 * advance, so the lamp hours and any pending end of cooling or warm-up are brought up to the given
 * time before state is read or changed. answer tries the fixed query table first. It then takes a
 * set command only if it is in the catalog, the lamp is not warming up and its code is not
 * refused. The line's power commands and the local power key both go through switchPower.
 */
#include "projector.h"

#include "protocol/catalog.h"
#include "protocol/frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvel::sim {

// Each CR ends a frame. The text before it goes into m_pending, up to kLongestKept bytes, and any
// excess only sets m_cut. Bytes after the last CR stay pending for the next call. Example: with 60
// bytes pending, a 10-byte piece has room for 4, so 4 are kept and the frame is reported cut.
void FrameReader::feed(std::string_view bytes, const std::function<void(std::string_view, bool)> &onFrame)
{
    while (!bytes.empty()) {
        const std::size_t cr = bytes.find(protocol::kCR);
        const std::string_view piece = bytes.substr(0, cr);
        // The min keeps the subtraction from wrapping once m_pending is full: room is then 0.
        const std::size_t room = kLongestKept - std::min(kLongestKept, m_pending.size());
        m_pending.append(piece.substr(0, room));
        m_cut |= piece.size() > room;
        if (cr == std::string_view::npos)
            return;
        onFrame(m_pending, m_cut);
        m_pending.clear();
        m_cut = false;
        // The +1 also drops the CR itself, so it never starts the next frame.
        bytes.remove_prefix(cr + 1);
    }
}

namespace {

constexpr std::string_view kQueryParameter = "????";

// A value field: the number right-aligned in four characters.
std::string field(long value)
{
    char text[16];
    // Clamping keeps every value within the four-character field, right-aligned by %4ld: 42
    // becomes "  42", 12345 becomes "9999" and -5000 becomes "-999".
    std::snprintf(text, sizeof text, "%4ld", std::clamp(value, -999L, 9999L));
    return std::string(text) + Projector::kCR;
}

bool isRgbFamily(Input input)
{
    return input == Input::Computer || input == Input::Dvi || input == Input::DviDComputer ||
           input == Input::DviVideo || input == Input::DviAnalog;
}

struct InputChange
{
    std::string_view command;
    Input input;
};

// The exact frames that select an input; setCommand compares whole frames against this table.
constexpr InputChange kInputChanges[] = {
    {"IRGB   1", Input::Computer}, {"IRGB   2", Input::Dvi},       {"IBDS   1", Input::DviDComputer},
    {"IBDS   2", Input::DviVideo}, {"IBDS   3", Input::DviAnalog}, {"IVED   1", Input::SVideo},
    {"IVED   2", Input::Video},
};

} // namespace

// Only the template's first kCommandLength characters are compared, so a longer catalog entry can
// still match a frame of exactly that length.
bool fillsTemplate(std::string_view frame, std::string_view templ)
{
    if (frame.size() != protocol::kCommandLength || templ.size() < protocol::kCommandLength)
        return false;
    for (std::size_t i = 0; i < protocol::kCommandLength; ++i) {
        const char c = frame[i];
        switch (templ[i]) {
        case protocol::kDigitPlaceholder:
            if (c < '0' || c > '9')
                return false;
            break;
        case protocol::kSignPlaceholder:
            if (c != '+' && c != '-' && c != ' ')
                return false;
            break;
        case protocol::kCharacterPlaceholder:
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view(" !\"$&'()+,-./:;<=>@^_").find(c) != std::string_view::npos))
                return false;
            break;
        default:
            if (c != templ[i])
                return false;
        }
    }
    return true;
}

bool inCatalog(std::string_view frame)
{
    return std::any_of(protocol::CommandCatalog.begin(), protocol::CommandCatalog.end(),
                       [frame](std::string_view entry) { return fillsTemplate(frame, entry); });
}

namespace {
constexpr double kLampHoursCeiling = 1e9;
} // namespace

Projector::Projector(Settings settings, Clock::time_point now)
    : m_settings(settings), m_power(settings.power), m_last(now), m_lampHours(settings.lampHours)
{
}

void Projector::advance(Clock::time_point now)
{
    // A time at or before the last one changes nothing, so several calls at one instant do not
    // count twice.
    if (now <= m_last)
        return;
    if (m_power == Power::On) {
        // Example: 30 minutes with the lamp on at lampSpeed 2 adds 1.0 lamp hour.
        const double hours = std::chrono::duration<double, std::ratio<3600>>(now - m_last).count();
        // Held far above any figure a reply can show, so that the conversions to whole numbers stay defined.
        m_lampHours = std::min(m_lampHours + hours * m_settings.lampSpeed, kLampHoursCeiling);
    }
    if (m_power == Power::Cooling && now >= m_coolingEnds)
        m_power = Power::Standby;
    if (m_power == Power::WarmingUp && now >= m_warmUpEnds)
        m_power = Power::On;
    m_last = now;
}

void Projector::setSettings(Settings settings, Clock::time_point now)
{
    advance(now); // the lamp hours so far at the old speed
    m_settings = std::move(settings);
}

bool Projector::switchPower(bool on, Clock::time_point now)
{
    if (m_power == Power::WarmingUp)
        return false; // busy until the lamp is lit
    if (on) {
        if (m_power == Power::Cooling)
            return false; // refused while the lamp cools
        // Warm-up happens only from Standby with a nonzero warmUp. From On, or with no warm-up,
        // the power goes straight to On. A power-off from Standby or Cooling changes nothing but
        // is still accepted.
        if (m_power == Power::Standby && m_settings.warmUp > std::chrono::milliseconds(0)) {
            m_power = Power::WarmingUp;
            m_warmUpEnds = now + m_settings.warmUp;
        } else {
            m_power = Power::On;
        }
    } else if (m_power == Power::On) {
        m_power = Power::Cooling;
        m_coolingEnds = now + m_settings.cooling;
    }
    return true;
}

bool Projector::pressPower(bool on, Clock::time_point now)
{
    advance(now);
    return switchPower(on, now);
}

Power Projector::power(Clock::time_point now)
{
    advance(now);
    return m_power;
}

double Projector::lampHours(Clock::time_point now)
{
    advance(now);
    return m_lampHours;
}

std::optional<std::string> Projector::answer(std::string_view frame, Clock::time_point now)
{
    advance(now);
    if (std::optional<std::string> value = query(frame, now))
        return value;
    if (setCommand(frame, now))
        return std::string(1, kAck);
    return std::nullopt;
}

std::optional<std::string> Projector::query(std::string_view frame, Clock::time_point)
{
    // Floored once so the two replies agree: 1234.75 hours gives TLTT 1234 and TLTM 45 minutes.
    const auto hours = long(std::floor(m_lampHours));
    const bool rgb = isRgbFamily(m_input);
    if (frame == "POWR????")
        return field(m_power == Power::On ? 1 : 0);
    if (frame == "TABN   1")
        return field(m_settings.condition);
    if (frame == "TLPS   1")
        return field(m_power == Power::On          ? 0
                     : m_power == Power::Cooling   ? 2
                     : m_power == Power::WarmingUp ? 3
                                                   : 1);
    if (frame == "TPOW   1")
        return field(m_power == Power::On ? 1 : m_power == Power::Cooling ? 2 : 0);
    if (frame == "TLPN   1")
        return field(1);
    if (frame == "TLTT   1")
        return field(hours);
    if (frame == "TLTM   1")
        return field(long(std::floor((m_lampHours - double(hours)) * 60)));
    // The percentage of lamp life left: 1234 of 3000 hours is 41 % used, so the reply is 59. It
    // stays at 0 past the lamp's life.
    if (frame == "TLTL   1")
        return field(std::max(0L, 100 - long(m_lampHours * 100 / m_settings.lampLifeHours)));
    if (frame == "IRGB????")
        return field(m_input == Input::Computer ? 1 : rgb ? 2 : 0);
    if (frame == "IVED????")
        return field(m_input == Input::SVideo ? 1 : m_input == Input::Video ? 2 : 0);
    if (frame == "IMOD????")
        return field(rgb ? 1 : 2);
    if (frame == "ICHK????")
        return field(m_input == Input::Computer ? 1 : rgb ? 2 : m_input == Input::SVideo ? 3 : 4);
    if (frame == "TNAM   1" || frame == "MNRD   1")
        return field(5600);
    if (frame == "PJN0   1")
        return std::string("ORVL") + kCR;
    if (frame == "TFRQ   1")
        return field(48); // kHz
    if (frame == "TFRQ   2")
        return field(60); // Hz
    return std::nullopt;
}

bool Projector::setCommand(std::string_view frame, Clock::time_point now)
{
    if (frame.size() != protocol::kCommandLength || frame.substr(4) == kQueryParameter || !inCatalog(frame))
        return false;
    if (m_power == Power::WarmingUp)
        return false; // busy until the lamp is lit
    const std::string_view code = frame.substr(0, 4);
    // Refused codes are checked before the power switch, so a refused POWR leaves the power as it
    // is.
    if (std::find(m_settings.refused.begin(), m_settings.refused.end(), code) != m_settings.refused.end())
        return false;
    // A power-on while cooling is refused here, so it gets no ACK.
    if ((frame == "POWR   1" || frame == "POWR   0") && !switchPower(frame == "POWR   1", now))
        return false;
    // A catalog command that selects no input is still acknowledged without changing any state.
    for (const InputChange &change : kInputChanges) {
        if (frame == change.command)
            m_input = change.input;
    }
    return true;
}

} // namespace orvel::sim
