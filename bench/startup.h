#pragma once

namespace orvel::bench {

// Starts the panel and a bare Qt window in turn on the display in DISPLAY (an X
// server with a window manager), `rounds` times each, and reports for each the
// time from the start of the process to its first window being mapped and the
// resident memory a second later. With `factors`, also the bare window with one
// thing of the panel's added at a time. Returns the program's exit code.
int compareStartUp(int rounds, bool factors);

} // namespace orvel::bench
