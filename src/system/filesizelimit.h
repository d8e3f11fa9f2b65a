#pragma once

#include <csignal>

namespace orvel::system {

// Past a file size limit (ulimit -f) the system ends a program that writes on, unless the
// program declines the signal: then the write fails with EFBIG, which each program meets as
// it meets a full disk (a report or log said to be lost, the settings store left as it was).
inline void failWritesPastFileSizeLimit()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace orvel::system
