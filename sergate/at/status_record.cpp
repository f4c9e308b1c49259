#include "status_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device_path.h"

std::atomic<int32_t> status_record_fd{-1};
StatusRecord status_record;

std::string_view StatusRecord::text_at(std::size_t offset, std::size_t space) const {
  const char* start = reinterpret_cast<const char*>(bytes.data() + offset);
  return {start, ::strnlen(start, space)};
}

ssize_t read_status_snapshot(int fd, StatusRecord& record) {
  ssize_t n = 0;
  do {
    n = ::pread(fd, record.bytes.data(), record.bytes.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == ESPIPE) {
    do {
      n = ::read(fd, record.bytes.data(), record.bytes.size());
    } while (n < 0 && errno == EINTR);
  }
  return n;
}

void open_status_record() {
  status_record = StatusRecord{};
  const device::Path path{"/var/tmp/olps0"};
  if (!path.ok()) {
    errno = ENAMETOOLONG;
  }
  // Never blocking: the provider may be a pipe-like file whose writer is not
  // there yet (an open would wait for it) or has nothing to say (a read would
  // wait). Such a read finds nothing and the snapshot stays as it was.
  const int fd = path.ok() ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0) {
    std::perror("SerGate share mem open");
    return;
  }
  status_record_fd.store(fd);
  if (read_status_snapshot(fd, status_record) < 0) {
    std::perror("SerGate share mem read");
  }
}

void refresh_status_record() {
  const int fd = status_record_fd.load();
  if (fd >= 1 && read_status_snapshot(fd, status_record) < 0) {
    std::perror("SerGate share mem read");
  }
}
