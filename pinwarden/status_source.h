// The device status record "/var/tmp/olps0" as the supervisor reads it: the
// first 500 bytes, of which only the signal quality, SIM state and
// registration bytes are used.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "led_duty.h"

namespace pinwarden {

inline constexpr std::size_t status_record_size = 500;
using StatusRecord = std::array<uint8_t, status_record_size>;

// Offsets 1, 2 and 3 of the record.
SignalStatus signal_status_of(const StatusRecord& record);

// Reads the current snapshot from the start of the source into `record`
// without moving the descriptor: pread at offset 0, or a plain read where the
// descriptor cannot seek (a pipe or a character device that delivers the
// snapshot to every read). A short read replaces only the bytes it delivers.
// Returns the count read, or -1 with errno set.
ssize_t read_status_record(int fd, std::span<uint8_t> record);

}  // namespace pinwarden
