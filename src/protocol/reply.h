#pragma once

#include <optional>
#include <string>
#include <string_view>

// Turns the answers to the eleven status queries into the short texts of the
// status display. The reply is read back from the RxD display text, never from
// the received bytes, and judged against the frame the main window sent last.
namespace orvel::protocol {

// The reply head: the first eight characters of the RxD display text. For a
// value field of four plain characters it reads " _ _ _ 1" or " 1 2 3 4".
inline constexpr std::size_t kReplyHeadLength = 8;

enum class StatusRule
{
    TableOrUnchanged, // a head not in the status table leaves the display as it is
    TableOrError,     // a head not in the status table shows " Error"
    LampFigure,       // the head itself, "_" read as a space, and a suffix
};

struct StatusQuery
{
    std::string_view command; // the eight characters; the frame adds the CR
    StatusRule rule;
    std::string_view suffix; // lamp figures only
};

// In the order in which they are tested.
inline constexpr StatusQuery kStatusQueries[] = {
    {"POWR????", StatusRule::TableOrUnchanged, ""},  {"TABN   1", StatusRule::TableOrUnchanged, ""},
    {"TLPS   1", StatusRule::TableOrUnchanged, ""},  {"TPOW   1", StatusRule::TableOrUnchanged, ""},
    {"TLTT   1", StatusRule::LampFigure, "   Hour"}, {"TLTM   1", StatusRule::LampFigure, " Minute"},
    {"TLTL   1", StatusRule::LampFigure, ""},        {"IRGB????", StatusRule::TableOrError, ""},
    {"IVED????", StatusRule::TableOrError, ""},      {"IMOD????", StatusRule::TableOrError, ""},
    {"ICHK????", StatusRule::TableOrError, ""},
};

struct StatusRow
{
    std::string_view command;
    std::string_view head;
    std::string_view text; // every status text begins with one space
};

inline constexpr StatusRow kStatusTable[] = {
    {"POWR????", " _ _ _ 1", " Power ON"},
    {"POWR????", " _ _ _ 0", " Stand by"},
    {"TABN   1", " _ _ _ 0", " Normal"},
    {"TABN   1", " _ _ _ 1", " Temp High"},
    {"TABN   1", " _ _ _ 2", " Fan Error"},
    {"TABN   1", " _ _ _ 4", " Cover Open"},
    {"TABN   1", " _ _ _ 8", " Lamp Life 5% or less"},
    {"TABN   1", " _ _ 1 6", " Lamp Burn-out"},
    {"TABN   1", " _ _ 3 2", " Lamp Ignition Failure"},
    {"TABN   1", " _ _ 6 4", " Temp Abnormally"},
    {"TLPS   1", " _ _ _ 0", " Power ON"},
    {"TLPS   1", " _ _ _ 1", " Stand by"},
    {"TLPS   1", " _ _ _ 2", " Stand by"},
    {"TLPS   1", " _ _ _ 3", " Stand by"},
    {"TLPS   1", " _ _ _ 4", " Stand by"},
    {"TPOW   1", " _ _ _ 0", " Power ON"},
    {"TPOW   1", " _ _ _ 1", " Power ON"},
    {"TPOW   1", " _ _ _ 2", " Cooling"},
    {"IRGB????", " _ _ _ 1", " Computer"},
    {"IRGB????", " _ _ _ 2", " DVI"},
    {"IVED????", " _ _ _ 1", " S-Video"},
    {"IVED????", " _ _ _ 2", " Video"},
    {"IMOD????", " _ _ _ 1", " RGB"},
    {"IMOD????", " _ _ _ 2", " Video"},
    {"ICHK????", " _ _ _ 1", " Computer"},
    {"ICHK????", " _ _ _ 2", " DVI"},
    {"ICHK????", " _ _ _ 3", " S-Video"},
    {"ICHK????", " _ _ _ 4", " Video"},
};

inline constexpr std::string_view kErrorStatus = " Error";

// The status text for the RxD display text after `lastCommand` (the whole frame,
// CR included), or nothing when the status display is to keep its text.
std::optional<std::string> interpretReply(std::string_view lastCommand, std::string_view rxdText);

} // namespace orvel::protocol
