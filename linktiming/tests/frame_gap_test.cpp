/*
 * Checks the line-timing helpers of frame_gap.h against worked line shapes, one table row per
 * shape, with all six results compared for every row.
 */
#include "frame_gap.h"

#include <gtest/gtest.h>

namespace {

// A row gives a LineShape as rate, data bits, parity (0 none, 1 even, 2 odd, going by the labels)
// and stop bits, then the expected values from bits per character through to the Modbus frame end.
struct GapCase {
  const char* line;
  LineShape shape;
  uint32_t bits;
  uint32_t character_us;
  uint32_t gap_us;
  uint32_t modbus_gap_us;
  uint32_t auto_ms;
  uint32_t modbus_end_ms;
};

// Character time = bits / baud; gap = 3.5 of them; both rounded up to whole
// microseconds, the auto packet end to whole milliseconds, at least 2.
TEST(FrameGap, FollowsTheLineShape) {
  // For 9600 8N1 a character is 10 bits, 10/9600 s = 1041.7 µs, so 1042; 3.5 of them is 3645.8, so
  // 3646 µs, which rounds up to 4 ms. Above 19200 the Modbus gap stays 1750 µs while the plain gap
  // shrinks (304 at 115200).
  const GapCase cases[] = {
      {"9600 8N1", {9600, 8, 0, 1}, 10, 1042, 3646, 3646, 4, 4},
      {"115200 8N1", {115200, 8, 0, 1}, 10, 87, 304, 1750, 2, 2},
      {"115200 8E1", {115200, 8, 1, 1}, 11, 96, 335, 1750, 2, 2},
      {"9600 8O1", {9600, 8, 2, 1}, 11, 1146, 4011, 4011, 5, 5},
      {"9600 7E2", {9600, 7, 1, 2}, 11, 1146, 4011, 4011, 5, 5},
      {"19200 8E1, the last rate Modbus times by characters",
       {19200, 8, 1, 1},
       11,
       573,
       2006,
       2006,
       3,
       3},
      {"38400 8N1, fixed Modbus gap above 19200", {38400, 8, 0, 1}, 10, 261, 912, 1750, 2, 2},
      {"1200 8N2", {1200, 8, 0, 2}, 11, 9167, 32084, 32084, 33, 33},
      {"230400 5N1", {230400, 5, 0, 1}, 7, 31, 107, 1750, 2, 2},
      {"data 9 opens 8, parity 3 none, stop 3 one", {9600, 9, 3, 3}, 10, 1042, 3646, 3646, 4, 4},
      {"a rate of 0 has no time", {0, 8, 0, 1}, 10, 0, 0, 0, 2, 2},
  };
  for (const GapCase& c : cases) {
    // Names the row in every failure below.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(character_bits(c.shape), c.bits);
    EXPECT_EQ(character_time_us(c.shape), c.character_us);
    EXPECT_EQ(frame_gap_us(c.shape), c.gap_us);
    EXPECT_EQ(modbus_frame_gap_us(c.shape), c.modbus_gap_us);
    EXPECT_EQ(auto_packet_end_ms(c.shape), c.auto_ms);
    EXPECT_EQ(modbus_frame_end_ms(c.shape), c.modbus_end_ms);
  }
}

}  // namespace
