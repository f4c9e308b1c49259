#include "serial_line.h"

namespace hostplat {

namespace {

tcflag_t character_size(uint8_t data) {
  switch (data) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

// The Linux terminal speed codes: B50 to B38400, then B57600 to B4000000.
bool is_speed_code(int code) {
  return (code >= static_cast<int>(B50) && code <= static_cast<int>(B38400)) ||
         (code >= static_cast<int>(B57600) && code <= static_cast<int>(B4000000));
}

}  // namespace

bool set_serial_line(termios& tio, int speed_code, uint8_t flow, uint8_t data, uint8_t stop,
                     uint8_t parity) {
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IUCLC);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // CLOCAL: the gateway's port has no carrier line to wait for.
  tio.c_cflag |= CREAD | CLOCAL | character_size(data);
  if (stop == 2) {
    tio.c_cflag |= CSTOPB;
  }
  if (parity == 1 || parity == 2) {
    tio.c_cflag |= PARENB;
    tio.c_iflag |= INPCK;
    if (parity == 2) {
      tio.c_cflag |= PARODD;
    }
  }
  if (flow == 1) {
    tio.c_cflag |= CRTSCTS;
  } else if (flow == 2) {
    tio.c_iflag |= IXON | IXOFF;
  }
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  // B0 is no speed: it would hang the line up.
  const auto speed = static_cast<speed_t>(speed_code);
  return is_speed_code(speed_code) && ::cfsetispeed(&tio, speed) == 0 &&
         ::cfsetospeed(&tio, speed) == 0;
}

}  // namespace hostplat
