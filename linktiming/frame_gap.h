// The timing of characters on an asynchronous serial line: how long one
// character lasts on the wire and the silence of 3.5 characters that ends a
// frame, as Modbus RTU defines the gap between frames.
#pragma once

#include <cstdint>

// The line as the serial port is opened with it: data bits (5 to 8; any other
// value opens 8), parity (1 even and 2 odd add a bit; anything else none) and
// stop bits (2, anything else 1), read the way the "[Serial]" record's
// values are applied.
struct LineShape {
  int32_t baud = 115200;  // bits per second the port runs at (an unknown rate runs at 115200)
  uint16_t data = 8;
  uint16_t parity = 0;
  uint16_t stop = 1;
};

// Bits one character takes on the wire: start, data, parity and stop bits.
[[nodiscard]] uint32_t character_bits(const LineShape& line);
// One character's time in microseconds, rounded up; 0 for a rate of 0 or less.
[[nodiscard]] uint32_t character_time_us(const LineShape& line);
// 3.5 character times in microseconds, rounded up; 0 for a rate of 0 or less.
[[nodiscard]] uint32_t frame_gap_us(const LineShape& line);

// The Modbus serial line rule: above 19200 baud a fixed 1750 us gap, at and
// below it 3.5 character times. The Modbus gateway mode ends a slave's
// answer with it; the packet end's `auto` does not apply it (see
// packet_end_floor_us).
inline constexpr int32_t modbus_fixed_gap_above_baud = 19200;
inline constexpr uint32_t modbus_fixed_gap_us = 1750;
[[nodiscard]] uint32_t modbus_frame_gap_us(const LineShape& line);

// The shortest silence the serial loop can tell from a pause inside one
// frame. A UART hands received bytes to the driver when its receive FIFO
// reaches its trigger level or after about 4 character times without a byte;
// the 16550-type UARTs of the device interrupt at 8 of their 16 bytes, and
// at 115200 baud 16 bytes take 1.39 ms. The kernel then pushes them on to the
// tty layer from a work queue, and the loop waits with poll(), whose timeout
// counts whole milliseconds. A gap shorter than 2 ms would cut a frame at the
// FIFO's refills; 2 ms is also above the 1.75 ms Modbus asks for above
// 19200 baud, so the fixed Modbus gap never falls under it.
inline constexpr uint32_t packet_end_floor_us = 2000;

// The packet end `auto` for the line: 3.5 character times, at least the
// floor, in whole milliseconds rounded up (the serial loop's wait counts
// milliseconds).
[[nodiscard]] uint32_t auto_packet_end_ms(const LineShape& line);

// The silence that ends a Modbus RTU answer (and parts two frames) in the
// gateway mode: the Modbus gap, at least the floor, in whole milliseconds
// rounded up, for the same reasons as the packet end's `auto`.
[[nodiscard]] uint32_t modbus_frame_end_ms(const LineShape& line);
