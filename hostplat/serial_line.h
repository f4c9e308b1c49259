// The terminal settings of the gateway's serial line, worked out apart from
// the port so they can be checked without a real UART (a pseudo-terminal keeps
// only some of them).
#pragma once

#include <termios.h>

#include <cstdint>

namespace hostplat {

// Makes `tio` a raw line with the speed code (a termios B constant), flow
// control (0 none, 1 RTS/CTS, 2 XON/XOFF), data bits (5 to 8), stop bits (1 or
// 2) and parity (0 none, 1 even, 2 odd); reads return at once (VMIN 0, VTIME
// 0). Settings records are not range-checked, so other values fall back to 8
// data bits, 1 stop bit, no parity and no flow control. False when the speed
// code is not one (tio is then unusable).
bool set_serial_line(termios& tio, int speed_code, uint8_t flow, uint8_t data, uint8_t stop,
                     uint8_t parity);

}  // namespace hostplat
