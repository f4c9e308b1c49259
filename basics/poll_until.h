// One descriptor waited for until a deadline on the monotonic clock
// (clocks.h): the short exchanges on the status socket, on both its ends.
#pragma once

#include <cstdint>

namespace basics {

// Waits for `events` on `fd` until `deadline_ms` (monotonic_ms()); a signal
// that interrupts the wait does not shorten it. True when the descriptor is
// ready (or has an error or hang-up to report), false when the deadline
// passed or the wait failed.
[[nodiscard]] bool poll_until(int fd, short events, std::int64_t deadline_ms);

}  // namespace basics
