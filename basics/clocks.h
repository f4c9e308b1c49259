// The clocks the programs measure time with, read without a system call
// (the vDSO) and never set by anyone.
#pragma once

#include <cstdint>

namespace basics {

// Milliseconds on the monotonic clock: deadlines of waits within one run.
[[nodiscard]] std::int64_t monotonic_ms();
// Milliseconds on the boot clock (it goes on counting through a suspend),
// the clock of the system's uptime; 0 when it cannot be read.
[[nodiscard]] std::int64_t boot_clock_ms();
// Seconds since boot as sysinfo() gives them (a started second counts as
// whole), from the boot clock; 0 when it cannot be read.
[[nodiscard]] long uptime_seconds();

}  // namespace basics
