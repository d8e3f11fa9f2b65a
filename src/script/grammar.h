#pragma once

#include <QtGlobal>

#include <chrono>
#include <string_view>

// The script language of orvel-script, all of it. One statement per line; "#"
// outside quotes starts a comment; keywords are case-insensitive; blank lines
// and indentation mean nothing.
//
//   script      = { line } ;
//   line        = [ statement ] [ "#" comment ] end-of-line ;
//   statement   = "test" text                 begins a named block, up to its "end"
//               | "repeat" count [ "times" ]  begins a block run count times
//               | "end"                       ends the innermost block
//               | "set" "timeout" duration    time limit of the steps that follow
//               | "set" "gap" duration        least quiet time before each frame
//               | "send" text [ expectation ] [ "within" duration ]
//               | "raw" ( text | "hex" hex { hex } ) [ expectation ] [ "within" duration ]
//               | "pause" duration
//               | "wait" "until" text "is" [ "not" ] text { "every" duration | "within" duration } ;
//   expectation = "expect" ( "any" | "ack" | "nothing"
//                          | "status" text | "reply" text | "rxd" text | "match" text ) ;
//   text        = '"' { character | escape } '"' ;
//   escape      = "\r" | "\n" | "\t" | "\\" | '\"' | "\x" hex-digit hex-digit ;
//   duration    = number ( "ms" | "s" | "min" ) ;     500ms, 2s, 1.5s, 2min
//   count       = whole number from 1 ;
//   hex         = pairs of hex digits, "50 4F 0D" or "504F0D" ;
//
// "send" sends a command as the Command List sends it: the text before its first
// "[" and one CR. The command is a frame's eight ASCII characters whose four-character
// code the catalog holds; anything else is refused when the script is read. It sets
// LastCommand, so the reply is interpreted as the main window's. "raw" sends the bytes
// as given, whatever they are, and leaves LastCommand alone; a frame larger than the
// line's output queue is refused when read. Without an expectation a step passes on any
// complete reply.
namespace orvel::script {

using namespace std::chrono_literals;

enum class Keyword
{
    Test,
    Repeat,
    End,
    Set,
    Send,
    Raw,
    Pause,
    Wait,
};

struct KeywordSpelling
{
    std::string_view word;
    Keyword keyword;
};

inline constexpr KeywordSpelling kStatements[] = {
    {"test", Keyword::Test}, {"repeat", Keyword::Repeat}, {"end", Keyword::End},     {"set", Keyword::Set},
    {"send", Keyword::Send}, {"raw", Keyword::Raw},       {"pause", Keyword::Pause}, {"wait", Keyword::Wait},
};

enum class Setting
{
    Timeout,
    Gap,
};

struct SettingSpelling
{
    std::string_view word;
    Setting setting;
};

inline constexpr SettingSpelling kSettings[] = {
    {"timeout", Setting::Timeout},
    {"gap", Setting::Gap},
};

// What a step checks in the reply to its frame.
enum class Expect
{
    Any,     // a complete reply of any kind
    Ack,     // the single byte ACK
    Nothing, // silence until the time limit
    Status,  // the status text the interpretation writes
    Reply,   // these exact bytes
    Rxd,     // the RxD display, token by token
    Match,   // a regular expression over the reply's bytes
};

struct ExpectSpelling
{
    std::string_view word;
    Expect expect;
    bool takesText;
};

inline constexpr ExpectSpelling kExpectations[] = {
    {"any", Expect::Any, false},      {"ack", Expect::Ack, false},    {"nothing", Expect::Nothing, false},
    {"status", Expect::Status, true}, {"reply", Expect::Reply, true}, {"rxd", Expect::Rxd, true},
    {"match", Expect::Match, true},
};

struct UnitSpelling
{
    std::string_view word;
    double milliseconds;
};

inline constexpr UnitSpelling kDurationUnits[] = {
    {"ms", 1.0},
    {"s", 1000.0},
    {"min", 60000.0},
};

struct EscapeSpelling
{
    char letter;
    char byte;
};

inline constexpr EscapeSpelling kEscapes[] = {
    {'r', '\r'}, {'n', '\n'}, {'t', '\t'}, {'\\', '\\'}, {'"', '"'},
};

// In "reply" and "raw" texts the display's bracketed tokens stand for their byte too.
struct TokenSpelling
{
    std::string_view token;
    char byte;
};

inline constexpr TokenSpelling kByteTokens[] = {
    {"[CR]", '\r'},
    {"[ACK]", '\x06'},
    {"[LF]", '\n'},
};

inline constexpr std::string_view kCommentStart = "#";
inline constexpr std::string_view kExpectWord = "expect";
inline constexpr std::string_view kWithinWord = "within";
inline constexpr std::string_view kEveryWord = "every";
inline constexpr std::string_view kUntilWord = "until";
inline constexpr std::string_view kIsWord = "is";
inline constexpr std::string_view kNotWord = "not";
inline constexpr std::string_view kHexWord = "hex";
inline constexpr std::string_view kTimesWord = "times";

// A wait polls every second and gives up after a minute unless told otherwise.
inline constexpr std::chrono::milliseconds kDefaultPollInterval = 1s;
inline constexpr std::chrono::milliseconds kDefaultWaitLimit = 60s;
// Any duration longer than a day is a slip of the keyboard.
inline constexpr std::chrono::milliseconds kLongestDuration = 24h;
inline constexpr long kLargestCount = 1000000;
// A script that unrolls into more steps and test cases than this, together, is refused rather
// than run: a repeat copies both, and a test block with no step in it is still a test case.
inline constexpr std::size_t kMostSteps = 100000;
// The longest line a script may hold: far beyond the longest frame written out in hex.
inline constexpr qsizetype kLongestLine = 64 * 1024;

} // namespace orvel::script
