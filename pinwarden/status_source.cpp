#include "status_source.h"

#include <unistd.h>

#include <cerrno>

namespace pinwarden {

SignalStatus signal_status_of(const StatusRecord& record) {
  return SignalStatus{record[1], record[2], record[3]};
}

ssize_t read_status_record(int fd, std::span<uint8_t> record) {
  for (;;) {
    // A plain file that the modem daemon rewrites in place must be read from
    // offset 0 every time; pread does that and leaves the descriptor alone.
    ssize_t count = ::pread(fd, record.data(), record.size(), 0);
    if (count == -1 && errno == ESPIPE) {
      count = ::read(fd, record.data(), record.size());
    }
    if (count == -1 && errno == EINTR) {
      continue;
    }
    return count;
  }
}

}  // namespace pinwarden
