/*
 * Checks the signal LED's lit ticks per 10-tick cycle against one table that covers each quality
 * band edge, qualities past 31, every SIM and registration case, and an all-zero record. Only SIM
 * state 1 and registrations 0 to 4 force the single flash.
 */
#include "led_duty.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pinwarden {
namespace {

// One row: the three status bytes and the lit ticks expected for them.
struct DutyCase {
  const char* what;
  uint8_t quality;
  uint8_t sim;
  uint8_t registration;
  uint32_t on_ticks;
};

// SIM 3 (ready) and registration 1 (home) unless the row is about them.
constexpr DutyCase duty_cases[] = {
    {"quality 0, lowest band", 0, 3, 1, 3},
    {"quality 3, top of 0-3", 3, 3, 1, 3},
    {"quality 4, bottom of 4-9", 4, 3, 1, 4},
    {"quality 9, top of 4-9", 9, 3, 1, 4},
    {"quality 10, bottom of 10-14", 10, 3, 1, 6},
    {"quality 14, top of 10-14", 14, 3, 1, 6},
    {"quality 15, bottom of 15-19", 15, 3, 1, 8},
    {"quality 19, top of 15-19", 19, 3, 1, 8},
    {"quality 20, bottom of 20-31", 20, 3, 1, 9},
    {"quality 31, top of 20-31", 31, 3, 1, 9},
    {"quality 32, out of range", 32, 3, 1, 1},
    {"quality 99, cannot be measured", 99, 3, 1, 1},
    {"quality 255", 255, 3, 1, 1},
    {"roaming lets the signal decide", 12, 3, 5, 6},
    {"registration 7 lets the signal decide", 25, 3, 7, 9},
    {"registration 255 lets the signal decide", 17, 3, 255, 8},
    {"no SIM inserted, strong signal", 25, 1, 1, 1},
    {"no SIM inserted, roaming", 12, 1, 5, 1},
    {"SIM busy does not force the flash", 25, 0, 1, 9},
    {"SIM failure does not force the flash", 25, 2, 1, 9},
    {"PIN required does not force the flash", 25, 4, 1, 9},
    {"PUK required does not force the flash", 25, 5, 1, 9},
    {"not registered (idle)", 25, 3, 0, 1},
    {"searching", 25, 3, 2, 1},
    {"registration denied", 25, 3, 3, 1},
    {"registration unknown", 25, 3, 4, 1},
    {"zeroed record (first read failed)", 0, 0, 0, 1},
};

// One column serves both functions: with a 10-tick period, lit ticks are 10 × tenths / 10, which
// equals tenths, so 9 tenths light 9 ticks.
TEST(LedDuty, OnTicksPerCycleFollowTheTable) {
  for (const DutyCase& c : duty_cases) {
    const SignalStatus status{c.quality, c.sim, c.registration};
    EXPECT_EQ(led_on_ticks(status), c.on_ticks) << c.what;
    EXPECT_EQ(led_duty_tenths(status), c.on_ticks) << c.what;
  }
}

}  // namespace
}  // namespace pinwarden
