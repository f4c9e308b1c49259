/*
 * Formats one diagnostic line, appends a newline and writes it to standard error as a single
 * buffer.
 */
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "daemon_exports.h"

extern "C" void ORLUNE_printf(const char* format, ...) {
  // Format the whole line first and write it at once: threads share stderr.
  std::array<char, 4096> line{};
  va_list args;
  va_start(args, format);
  const int wanted = std::vsnprintf(line.data(), line.size() - 1, format, args);
  va_end(args);
  if (wanted < 0) {
    return;
  }
  // The last byte is kept for the newline: a 5000-character message keeps 4094 characters plus the
  // newline.
  size_t len =
      static_cast<size_t>(wanted) < line.size() - 2 ? static_cast<size_t>(wanted) : line.size() - 2;
  line[len++] = '\n';
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, len - done);
    // An interrupted write is retried; any other error, or a write of zero bytes, abandons the
    // rest of the line.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<size_t>(n);
  }
}
