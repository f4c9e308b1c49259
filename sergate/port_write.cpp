/*
 * Switches the serial port to non-blocking mode and writes whole buffers to it, turning each
 * EAGAIN into a bounded wait for room.
 */
#include "port_write.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

void make_port_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
    (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

bool write_to_port(int fd, std::span<const uint8_t> bytes) {
  if (fd <= 0) {
    errno = EBADF;
    return false;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // poll also returns early on an error or hangup, and the next write then reports it; a full
    // second without room ends the write with EAGAIN.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A port opened non-blocking: wait for room, but never for ever.
      pollfd port{fd, POLLOUT, 0};
      const int ready = ::poll(&port, 1, 1000);
      if (ready > 0 || (ready < 0 && errno == EINTR)) {
        continue;
      }
      if (ready == 0) {
        errno = EAGAIN;
      }
      return false;
    }
    if (n == 0) {
      errno = EIO;
    }
    return false;
  }
  return true;
}
