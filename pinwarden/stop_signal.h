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

// Held around a call into the platform library, whose file operations may
// block (the device's library is not ours: a GPIO value file or the status
// source turned into a FIFO can hold an open or a read for good, restarting
// after a signal). A signal that arrives while one is held ends the process
// at once, with status 0, from the handler itself; nothing else is cut short.
class OutsideCall {
 public:
  OutsideCall();
  ~OutsideCall();
  OutsideCall(const OutsideCall&) = delete;
  OutsideCall& operator=(const OutsideCall&) = delete;
};

}  // namespace pinwarden
