/*
 * Writes to the serial port without blocking: port_write_some makes one attempt, and
 * port_write_all repeats it, waiting on poll whenever the port takes nothing.
 */
#include "port_write.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "engine_wake.h"

void make_port_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
    (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

int port_write_some(int fd, std::span<const uint8_t> bytes) {
  // A descriptor of 0 or below counts as not open, which matches port_info.fd before opening and
  // after closing.
  if (fd <= 0) {
    errno = EBADF;
    return -1;
  }
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  if (n < 0) {
    // A full buffer or an interrupted call reports 0 bytes, so the caller waits and retries
    // instead of failing.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  }
  return static_cast<int>(n);
}

bool port_write_all(int fd, std::span<const uint8_t> bytes, int stall_ms, std::size_t* written) {
  std::size_t count = 0;
  bool all = true;
  while (!bytes.empty()) {
    const int n = port_write_some(fd, bytes);
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      count += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0) {
      all = false;
      break;
    }
    // The line is full: wait for room, the stall bound, or the stop signal.
    std::array<pollfd, 2> watched{{{fd, POLLOUT, 0}, {stop_signal_fd(), POLLIN, 0}}};
    // stall_ms bounds each wait on its own, so a port that keeps taking a few bytes at a time can
    // take longer in all.
    const int ready = ::poll(watched.data(), watched.size(), stall_ms);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    // A timeout and the stop signal both end with errno EAGAIN. A negative stop descriptor is
    // ignored by poll.
    if (ready <= 0 || watched[1].revents != 0) {
      errno = ready < 0 ? errno : EAGAIN;
      all = false;
      break;
    }
  }
  if (written != nullptr) {
    *written = count;  // errno stays as the failure left it
  }
  return all;
}
