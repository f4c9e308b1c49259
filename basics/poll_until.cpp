/*
 * Polls one descriptor again and again, each time only for the milliseconds left before the
 * deadline, and retries after EINTR.
 */
#include "poll_until.h"

#include <poll.h>

#include <cerrno>

#include "clocks.h"

namespace basics {

bool poll_until(int fd, short events, std::int64_t deadline_ms) {
  for (;;) {
    const std::int64_t left = deadline_ms - monotonic_ms();
    // A deadline that has already passed returns false before any poll, even for a ready
    // descriptor.
    if (left <= 0) {
      return false;
    }
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left));
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

}  // namespace basics
