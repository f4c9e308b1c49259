/*
 * Derives character and frame-gap times from a LineShape, normalising data, parity and stop bits
 * the way the serial port applies them, and turns gaps into whole milliseconds no shorter than the
 * 2 ms floor.
 */
#include "frame_gap.h"

#include <algorithm>

namespace {

// Rounded up, so a gap is never shorter than the line needs.
uint32_t divide_up(uint64_t value, uint64_t by) {
  return static_cast<uint32_t>((value + by - 1) / by);
}

}  // namespace

uint32_t character_bits(const LineShape& line) {
  // Example: 7 data bits, even parity and 1 stop bit give 1 + 7 + 1 + 1 = 10 bits.
  const uint32_t data = line.data >= 5 && line.data <= 7 ? line.data : 8;
  const uint32_t parity = line.parity == 1 || line.parity == 2 ? 1 : 0;
  const uint32_t stop = line.stop == 2 ? 2 : 1;
  return 1 + data + parity + stop;
}

uint32_t character_time_us(const LineShape& line) {
  if (line.baud <= 0) {
    return 0;
  }
  return divide_up(uint64_t{character_bits(line)} * 1000000, static_cast<uint64_t>(line.baud));
}

uint32_t frame_gap_us(const LineShape& line) {
  if (line.baud <= 0) {
    return 0;
  }
  // 3.5 characters as 7 half characters, so that nothing is rounded twice.
  return divide_up(uint64_t{character_bits(line)} * 7 * 1000000,
                   uint64_t{2} * static_cast<uint64_t>(line.baud));
}

uint32_t modbus_frame_gap_us(const LineShape& line) {
  return line.baud > modbus_fixed_gap_above_baud ? modbus_fixed_gap_us : frame_gap_us(line);
}

uint32_t auto_packet_end_ms(const LineShape& line) {
  // Example: at 115200 the 304 us gap is raised to the 2000 us floor, giving 2 ms; at 9600 the
  // 3646 us gap gives 4 ms.
  return divide_up(std::max(frame_gap_us(line), packet_end_floor_us), 1000);
}

uint32_t modbus_frame_end_ms(const LineShape& line) {
  return divide_up(std::max(modbus_frame_gap_us(line), packet_end_floor_us), 1000);
}
