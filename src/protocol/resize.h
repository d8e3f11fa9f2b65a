#pragma once

#include <array>
#include <string_view>

// The resize commands: one command code per input family, one parameter per
// resize mode. A cell left empty is a mode the family does not offer.
namespace orvel::protocol {

// In the order of the main window's input options Option1 to Option4.
enum class InputFamily
{
    Computer, // "RASR"
    SVideo,   // "RASV"
    Video,    // "RBSV"
    Dvi,      // "RBSR"
};
inline constexpr int kInputFamilyCount = 4;

enum class ResizeMode
{
    Normal,
    Stretch,
    DotByDot,
    Full,
    Border,
    AreaZoom,
    VStretch,
};
inline constexpr int kResizeModeCount = 7;

// Rows by mode, columns by family: Computer, S-Video, Video, DVI. "Border" is
// 6 with Computer and DVI but 3 with the two video families.
inline constexpr std::array<std::array<std::string_view, kInputFamilyCount>, kResizeModeCount>
    kResizeCommands = {{
        {"RASR   1", "RASV   1", "RBSV   1", "RBSR   1"}, // Normal
        {"RASR   2", "RASV   2", "RBSV   2", "RBSR   2"}, // Stretch
        {"RASR   3", "", "", "RBSR   3"},                 // Dot By Dot
        {"RASR   5", "", "", "RBSR   5"},                 // Full
        {"RASR   6", "RASV   3", "RBSV   3", "RBSR   6"}, // Border
        {"RASR  10", "RASV  10", "RBSV  10", "RBSR  10"}, // Area Zoom
        {"RASR  11", "RASV  11", "RBSV  11", "RBSR  11"}, // V-Stretch
    }};

// The eight characters of the resize command, or empty when the family does not offer the mode.
constexpr std::string_view resizeCommand(ResizeMode mode, InputFamily family)
{
    return kResizeCommands[static_cast<int>(mode)][static_cast<int>(family)];
}

} // namespace orvel::protocol
