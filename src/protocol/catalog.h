#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The 250 command templates of the Command List, in the order it shows them.
// Data and nothing else: the command is the text before an entry's first "[",
// which for every entry is its eight template characters.
namespace orvel::protocol {

inline constexpr std::size_t kCatalogSize = 250;

extern const std::array<std::string_view, kCatalogSize> CommandCatalog;

// Edits (a character put in, left out or changed) from one text to the other, letters in
// any case alike: how far a mistyped command code or frame is from a catalog entry.
std::size_t editDistance(std::string_view a, std::string_view b);

} // namespace orvel::protocol
