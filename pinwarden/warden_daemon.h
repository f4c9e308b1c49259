// The supervisor daemon around the tick: start-up, the 200 ms loop with its
// GPIO and shell I/O through the platform library, and the common exit path.
#pragma once

namespace pinwarden {

// Closes the status descriptor if it is open, closes the system log and exits
// with status 0. The signal number is not used.
[[noreturn]] void terminate(int signum);

// Start-up and the main loop; ends through terminate().
[[noreturn]] void run_daemon();

}  // namespace pinwarden
