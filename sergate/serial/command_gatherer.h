// Command mode of the serial loop: gathers serial chunks into an AT line in
// port_info.cmdbuf and decides what to echo and when a line is complete.
#pragma once

#include <cstdint>
#include <span>

#include "line_buffer.h"

// The longest line gathered; one byte of the 4096 stays free.
inline constexpr uint32_t max_gathered = 4095;

// The class of a line's terminator, from the last byte of the chunk and the
// byte before it in the gathered line: 1 CR, 2 CR LF, 3 LF, 4 LF CR.
// 0 when the last byte is neither CR nor LF.
[[nodiscard]] int terminator_class(uint8_t before_last, uint8_t last);

// What the loop has to do for one chunk, in this order.
struct GatherStep {
  bool echo_erase = false;  // write BS, space (a BS typed with echo on)
  bool echo_chunk = false;  // write the chunk back
  bool escape = false;      // the chunk began with "+++"; the line was dropped
  int line_class = 0;       // 1 to 4: cmdbuf holds a complete line to interpret
};

// Takes one chunk read in command mode. With echo on, a BS at the start of
// the chunk removes the last gathered character and is not stored itself,
// so that one BS removes exactly one character. A line must begin with
// "A"/"a" and "T"/"t"; anything else is dropped as it arrives.
GatherStep gather_command_chunk(LineBuffer& cmdbuf, std::span<const uint8_t> chunk, bool echo_on);

// Empties the buffer, zeroing the bytes it held.
void clear_line(LineBuffer& buffer);
