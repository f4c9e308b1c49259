// Serial port: opened raw, with the line settings the gateway asks for (see
// serial_line.h).
//
// Reads return at once when nothing waits (VMIN 0, VTIME 0) so the serial loop
// can poll; writes block (no O_NONBLOCK) so that a slow line holds the network
// side back instead of losing bytes.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string_view>

#include "host_io.h"
#include "orlune.h"
#include "serial_line.h"

namespace {

struct RateName {
  std::string_view text;
  speed_t code;
};

constexpr RateName rate_names[] = {
    {"1200", B1200},   {"2400", B2400},     {"4800", B4800},
    {"9600", B9600},   {"19200", B19200},   {"38400", B38400},
    {"57600", B57600}, {"115200", B115200}, {"230400", B230400},
};

}  // namespace

extern "C" int openport(const char* path, int baudrate, uint8_t flow, uint8_t data, uint8_t stop,
                        uint8_t parity) {
  // The port is a device node named by the caller (a pseudo-terminal on a PC):
  // it is opened as given, not under the device root.
  if (path == nullptr || baudrate <= 0) {
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK only while opening, so a port without carrier cannot hang the open.
  UniqueFd fd{::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
  if (!fd.ok()) {
    return -1;
  }
  termios tio{};
  if (::tcgetattr(fd.get(), &tio) != 0) {
    hostplat::report("openport: %s is not a terminal", path);
    return -1;
  }
  if (!hostplat::set_serial_line(tio, baudrate, flow, data, stop, parity)) {
    hostplat::report("openport: speed code %d is not valid", baudrate);
    errno = EINVAL;
    return -1;
  }
  if (::tcsetattr(fd.get(), TCSANOW, &tio) != 0) {
    hostplat::report("openport: cannot configure %s", path);
    return -1;
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return -1;
  }
  return fd.release();
}

extern "C" int getbaudrate(const char* rate) {
  if (rate == nullptr) {
    return 0;
  }
  const std::string_view text{rate};
  const auto* entry = std::find_if(std::begin(rate_names), std::end(rate_names),
                                   [text](const RateName& r) { return r.text == text; });
  return entry != std::end(rate_names) ? static_cast<int>(entry->code) : 0;
}
