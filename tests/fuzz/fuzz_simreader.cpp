// Any bytes into the simulator's frame reader and projector, in pieces of any size.

#include "projector.h"

#include <cstdlib>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sim::FrameReader reader;
    sim::Projector projector(sim::Settings{}, sim::Clock::now());
    const auto now = sim::Clock::now();
    std::size_t at = 0;
    while (at < size) {
        // The first byte of each piece says how long the piece is.
        const std::size_t length = std::min<std::size_t>(size - at - 1, data[at] % 32);
        const std::string_view piece(reinterpret_cast<const char *>(data) + at + 1, length);
        at += 1 + length;
        reader.feed(piece, [&](std::string_view frame, bool cut) {
            if (frame.find('\r') != std::string_view::npos || frame.size() > sim::FrameReader::kLongestKept)
                std::abort();
            if (cut)
                return;
            const std::optional<std::string> reply = projector.answer(frame, now);
            if (reply && *reply != "\x06" && (reply->size() != 5 || reply->back() != '\r'))
                std::abort();
            if (reply && frame.size() != 8)
                std::abort(); // only eight-character frames are answered
        });
        if (reader.pending() > sim::FrameReader::kLongestKept)
            std::abort();
    }
    return 0;
}
