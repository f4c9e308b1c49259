// What the serial line itself lost is reported once per spell of losses.
#include "line_errors.h"

#include <gtest/gtest.h>

namespace {

TEST(LineErrorWatch, ReportsTheFirstReadingOfEachSpell) {
  // Counters is the cumulative reading given to the watch, and rise is the expected increase since
  // the previous reading.
  struct Row {
    const char* name;
    LineErrorCounts counters;
    bool reported;
    LineErrorCounts rise;
  };
  // The first reading is only a baseline. The first reading with any rise opens a spell and is
  // reported, and later rises are not reported until a reading with no rise closes the spell. A
  // drop from 9 to 0 yields 0 - 9 modulo 2^32.
  const Row rows[] = {
      {"baseline, losses from before the start", {5, 1, 0, 0, 0}, false, {}},
      {"no new losses", {5, 1, 0, 0, 0}, false, {}},
      {"a spell begins", {7, 1, 3, 0, 0}, true, {2, 0, 3, 0, 0}},
      {"the spell goes on", {9, 4, 3, 0, 0}, false, {2, 3, 0, 0, 0}},
      {"the spell ends", {9, 4, 3, 0, 0}, false, {}},
      {"a new spell", {9, 4, 3, 1, 1}, true, {0, 0, 0, 1, 1}},
      {"a counter wraps", {0, 4, 3, 1, 1}, false, {0xfffffff7U, 0, 0, 0, 0}},
  };
  LineErrorWatch watch;
  for (const Row& row : rows) {
    LineErrorCounts rise;
    EXPECT_EQ(watch.take_in(row.counters, rise), row.reported) << row.name;
    // Rise is compared only on reported rows, since it is not checked otherwise.
    if (row.reported) {
      EXPECT_EQ(rise.overrun, row.rise.overrun) << row.name;
      EXPECT_EQ(rise.buffer_overrun, row.rise.buffer_overrun) << row.name;
      EXPECT_EQ(rise.framing, row.rise.framing) << row.name;
      EXPECT_EQ(rise.parity, row.rise.parity) << row.name;
      EXPECT_EQ(rise.breaks, row.rise.breaks) << row.name;
    }
  }
}

}  // namespace
