/*
 * Turns clock_gettime readings into whole milliseconds, or into seconds since boot; the boot-clock
 * readers return 0 when the read fails.
 */
#include "clocks.h"

#include <time.h>

namespace basics {

std::int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t boot_clock_ms() {
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
    return 0;
  }
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long uptime_seconds() {
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
    return 0;
  }
  // Rounds a started second up: 5 s and 1 ns gives 6, while exactly 5 s gives 5.
  return static_cast<long>(now.tv_sec) + (now.tv_nsec != 0 ? 1 : 0);
}

}  // namespace basics
