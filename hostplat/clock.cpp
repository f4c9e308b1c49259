// Clock and sleep.
#include <time.h>

#include <cerrno>

#include "orlune.h"

namespace {

// Each thread gets its own record, so a notice logged by one thread cannot be
// overwritten half-way by another thread's call.
thread_local struct tm local_now {};

}  // namespace

extern "C" struct tm* getSystemTime(void) {
  const time_t now = ::time(nullptr);
  if (::localtime_r(&now, &local_now) == nullptr) {
    local_now = tm{};
  }
  return &local_now;
}

extern "C" void olsleep(int seconds, int microseconds) {
  if (seconds < 0) {
    seconds = 0;
  }
  if (microseconds < 0) {
    microseconds = 0;
  }
  timespec remaining{};
  remaining.tv_sec = static_cast<time_t>(seconds) + microseconds / 1000000;
  remaining.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
  // A handled signal cuts nanosleep short; sleep out the rest.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}
