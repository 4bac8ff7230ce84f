// Watchdog: linkminder's command line, start-up and watch loop. One thread; the signal
// handler only sets flags.
#pragma once

namespace linkminder {

// The whole daemon; returns the exit status (or ends the process by the signal that stopped it).
int linkminder_main(int argc, char** argv);

} // namespace linkminder
