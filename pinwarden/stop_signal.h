// SIGTERM handling that is safe at every point of the loop, even inside a
// system-log call or a print: the handler only records the signal and wakes
// the loop's wait through a self-pipe; the loop then ends the daemon itself.
#pragma once

namespace pinwarden {

// Installs the recording handler for `signum`. False when it could not be
// installed.
bool install_stop_signal(int signum);

// True once the signal has arrived.
bool stop_requested();

// Waits `milliseconds`, cut short by the signal. True when the signal has
// arrived (before or during the wait).
bool wait_for_stop(int milliseconds);

}  // namespace pinwarden
