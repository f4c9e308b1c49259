/*
 * Sends each log line either to the C library's syslog or, when DEVICE_ROOT names a non-empty
 * root, straight to the datagram socket at the root's /dev/log. open_log records the ident,
 * options and facility that every simulated line carries, and may connect at once. log_line
 * formats the line and sends it, connecting on demand. close_log drops the socket. The descriptor
 * in root_log is the state the three share.
 */
#include "device_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "device_path.h"

namespace device {

namespace {

// The simulated device's log: the socket and what every line starts with.
struct RootLog {
  // -1 means not connected; the next log_line then tries to connect.
  int fd = -1;
  // Only the pointer is kept, so the caller's ident text must outlive the logging.
  const char* ident = "";
  int facility = LOG_USER;
  int options = 0;
};

RootLog root_log;

// A DEVICE_ROOT of "/" trims to "" and therefore counts as the real device.
bool simulated() { return !root().empty(); }

void connect_root_log() {
  if (root_log.fd >= 0) {
    return;
  }
  const Path socket_path{"/dev/log"};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL, which the zeroed address already holds.
  if (!socket_path.ok() || socket_path.view().size() >= sizeof address.sun_path) {
    return;
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.view().size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return;
  }
  root_log.fd = fd;
}

}  // namespace

void open_log(const char* ident, int options, int facility) {
  if (!simulated()) {
    openlog(ident, options, facility);
    return;
  }
  root_log.ident = ident;
  root_log.options = options;
  root_log.facility = facility;
  if ((options & LOG_NDELAY) != 0) {
    connect_root_log();
  }
}

void log_line(int priority, const char* text) {
  if (!simulated()) {
    syslog(priority, "%s", text);
    return;
  }
  // The line a syslog daemon expects: "<PRI>Mmm dd hh:mm:ss ident[pid]: text".
  std::array<char, 1024> line{};
  const time_t now = std::time(nullptr);
  tm local{};
  std::array<char, 32> stamp{};
  if (localtime_r(&now, &local) == nullptr ||
      std::strftime(stamp.data(), stamp.size(), "%b %e %H:%M:%S", &local) == 0) {
    return;
  }
  // The PRI value ORs facility and level: LOG_USER (8) with LOG_ERR (3) gives "<11>".
  const int length = (root_log.options & LOG_PID) != 0
                         ? std::snprintf(line.data(), line.size(), "<%d>%s %s[%d]: %s",
                                         root_log.facility | LOG_PRI(priority), stamp.data(),
                                         root_log.ident, static_cast<int>(::getpid()), text)
                         : std::snprintf(line.data(), line.size(), "<%d>%s %s: %s",
                                         root_log.facility | LOG_PRI(priority), stamp.data(),
                                         root_log.ident, text);
  if (length <= 0) {
    return;
  }
  // snprintf returns the untruncated length, so a longer line is cut to the 1023 bytes the buffer
  // holds.
  const std::size_t size = std::min(static_cast<std::size_t>(length), line.size() - 1);
  // A listener that went away and came back: one new connection, one retry.
  for (int attempt = 0; attempt < 2; ++attempt) {
    connect_root_log();
    if (root_log.fd < 0) {
      return;
    }
    // MSG_NOSIGNAL keeps a vanished listener from raising SIGPIPE. A failed send closes the socket
    // so that the second pass reconnects, and a second failure drops the line.
    if (::send(root_log.fd, line.data(), size, MSG_NOSIGNAL) >= 0) {
      return;
    }
    ::close(root_log.fd);
    root_log.fd = -1;
  }
}

void close_log() {
  if (!simulated()) {
    closelog();
    return;
  }
  if (root_log.fd >= 0) {
    ::close(root_log.fd);
    root_log.fd = -1;
  }
}

}  // namespace device
