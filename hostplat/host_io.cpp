/*
 * Wraps read and write in loops that retry on EINTR and continue after short counts, so a caller
 * gets every byte or a clear failure. report formats into a fixed buffer, hands it to
 * ORLUNE_printf, and restores errno afterwards.
 */
#include "host_io.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "daemon_exports.h"

namespace hostplat {

ssize_t read_full(int fd, std::span<char> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return -1;
    }
    // End of input returns the shorter count, so a caller comparing it with the buffer size can
    // tell the input was short.
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool write_all(int fd, std::span<const char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write of zero bytes is taken as failure, so the loop cannot spin without progress.
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void report(const char* format, ...) {
  // Saved first because vsnprintf and ORLUNE_printf may change errno.
  const int saved_errno = errno;
  std::array<char, 512> line{};
  va_list args;
  va_start(args, format);
  // A longer message is cut; a diagnostic needs no more.
  (void)std::vsnprintf(line.data(), line.size(), format, args);
  va_end(args);
  // The text goes in as an argument to "%s", so a '%' in the message is printed and not read as a
  // directive.
  ORLUNE_printf("%s", line.data());
  errno = saved_errno;
}

}  // namespace hostplat
