#include "port_recovery.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "daemon_exports.h"
#include "gateway_state.h"
#include "orlune.h"
#include "port_lock.h"
#include "port_write.h"

void PortRecovery::failed() {
  if (!dead_) {
    dead_ = true;
    tried_ = false;
  }
}

bool PortRecovery::attempt_due(int64_t now_ms) {
  if (!dead_ || (tried_ && now_ms - last_attempt_ms_ < retry_ms)) {
    return false;
  }
  tried_ = true;
  last_attempt_ms_ = now_ms;
  return true;
}

int64_t PortRecovery::ms_until_due(int64_t now_ms) const {
  if (!dead_ || !tried_) {
    return 0;
  }
  return std::clamp<int64_t>(retry_ms - (now_ms - last_attempt_ms_), 0, retry_ms);
}

bool ReadFailureReport::failed(ssize_t result, int error) {
  if (result > 0 || (result < 0 && (error == EAGAIN || error == EINTR))) {
    return false;
  }
  if (!reported_) {
    reported_ = true;
    if (result == 0) {
      ORLUNE_printf("Serial port read fails: end of file");
    } else {
      errno = error;
      ORLUNE_printf("Serial port read fails: %m");
    }
  }
  return true;
}

bool reopen_serial_port(int fd) {
  // The dead port's own TIOCEXCL would refuse the new open of the same
  // terminal to an unprivileged sergate; on a hung-up port this fails, harmlessly.
  (void)::ioctl(fd, TIOCNXCL);
  const int fresh =
      openport(port_info.portname.data(), port_info.baudrate, static_cast<uint8_t>(port_info.flow),
               static_cast<uint8_t>(port_info.data), static_cast<uint8_t>(port_info.stop),
               static_cast<uint8_t>(port_info.parity));
  if (fresh < 0) {
    return false;
  }
  port_lock::Holder holder{};
  if (!port_lock::claim_port(fresh, port_info.portname.data(), holder)) {
    ::close(fresh);  // another program took the port while it was away
    return false;
  }
  make_port_nonblocking(fresh);  // the mode belongs to the file description: dup3 keeps it
  if (fresh == fd) {
    return true;  // cannot happen while fd stays open; nothing to move
  }
  // dup3 replaces the dead port by the fresh one in one step: a write of the
  // engine goes to one or the other, never to another file. The shell
  // commands the daemon runs do not inherit it.
  int moved = -1;
  do {
    moved = ::dup3(fresh, fd, O_CLOEXEC);
  } while (moved < 0 && errno == EINTR);
  ::close(fresh);
  if (moved < 0) {
    return false;
  }
  ORLUNE_printf("Serial port reopened: %s", port_info.portname.data());
  return true;
}
