/*
 * Keeps two non-blocking eventfd counters that the engine polls: a write adds one and makes the
 * descriptor readable, and a read empties the counter.
 */
#include "engine_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<int> stop_fd{-1};
std::atomic<int> send_fd{-1};
std::atomic<bool> sends_watched{false};

void raise(int fd) {
  if (fd >= 0) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
}

}  // namespace

// Both results are stored even when one call fails, so after a false return one descriptor may
// still be open.
bool open_engine_wake() {
  const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int send = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  stop_fd.store(stop);
  send_fd.store(send);
  return stop >= 0 && send >= 0;
}

int stop_signal_fd() { return stop_fd.load(); }

void raise_stop_signal() { raise(stop_fd.load()); }

int send_signal_fd() { return send_fd.load(); }

void watch_sends(bool on) { sends_watched.store(on); }

void note_send() {
  if (sends_watched.load()) {
    raise(send_fd.load());
  }
}

void clear_send_signal() {
  const int fd = send_fd.load();
  if (fd >= 0) {
    uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
  }
}
