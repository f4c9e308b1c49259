#include "stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace pinwarden {

namespace {

volatile std::sig_atomic_t stop_seen = 0;
volatile std::sig_atomic_t in_outside_call = 0;
// Both ends stay open for the life of the process; -1 when the pipe could not
// be made, and the wait then relies on poll being cut short by the signal.
std::array<int, 2> wake_pipe{-1, -1};

extern "C" void record_stop(int /*signum*/) {
  if (in_outside_call != 0) {
    // Only async-signal-safe calls here: the exit closes every descriptor,
    // the status source's among them.
    ::_exit(0);
  }
  const int saved_errno = errno;
  stop_seen = 1;
  if (wake_pipe[1] >= 0) {
    const char byte = 1;
    // A full pipe already holds a wake-up; the result does not matter.
    [[maybe_unused]] const ssize_t written = ::write(wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

bool install_stop_signal(int signum) {
  if (wake_pipe[0] < 0 && ::pipe2(wake_pipe.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
    wake_pipe = {-1, -1};
  }
  struct sigaction action {};
  action.sa_handler = record_stop;
  sigemptyset(&action.sa_mask);
  // Restart the other system calls; poll returns early on a signal anyway.
  action.sa_flags = SA_RESTART;
  return ::sigaction(signum, &action, nullptr) == 0;
}

bool stop_requested() { return stop_seen != 0; }

OutsideCall::OutsideCall() {
  in_outside_call = 1;
  // A signal that came just before the call is not left waiting behind it.
  if (stop_requested()) {
    ::_exit(0);
  }
}

OutsideCall::~OutsideCall() { in_outside_call = 0; }

bool wait_for_stop(int milliseconds) {
  if (stop_requested()) {
    return true;
  }
  pollfd wake{wake_pipe[0], POLLIN, 0};
  // A negative descriptor is skipped by poll, which then only waits.
  ::poll(&wake, 1, milliseconds);
  return stop_requested();
}

}  // namespace pinwarden
