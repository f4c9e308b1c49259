/*
 * Checks how the port's two settings map to a mode label and to the value the switch lines are
 * awaited to show, and how switch_value builds that value from three line readings.
 */
#include "port_mode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An rs232 of 1 is "RS232" with awaited value 1 whatever the flow. An rs232 of 0 is RS485: flow 0
// gives "(H)" and 4, and any nonzero flow gives "(F)" and 5. Any other rs232 is still labelled
// "RS232" but awaits -1.
TEST(PortMode, LabelAndAwaitedValue) {
  const struct {
    uint8_t rs232;
    uint16_t flow;
    const char* label;
    int awaited;
  } cases[] = {
      {1, 0, "RS232", 1},    {1, 2, "RS232", 1},  {0, 0, "RS485(H)", 4}, {0, 1, "RS485(F)", 5},
      {0, 2, "RS485(F)", 5}, {2, 0, "RS232", -1}, {255, 1, "RS232", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(port_mode_label(c.rs232, c.flow)), c.label) << int{c.rs232};
    EXPECT_EQ(awaited_switch_value(c.rs232, c.flow), c.awaited) << int{c.rs232} << c.flow;
  }
}

TEST(PortMode, SwitchValueCountsOnlyExactOnes) {
  const struct {
    int line4, line5, line6;
    uint8_t value;
  } cases[] = {
      {0, 0, 0, 0}, {0, 0, 1, 1}, {1, 0, 0, 4},    {1, 0, 1, 5},
      {1, 1, 1, 7}, {0, 1, 0, 2}, {-1, -1, -1, 0}, {2, 1, 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(switch_value(c.line4, c.line5, c.line6), c.value) << c.line4 << c.line5 << c.line6;
  }
}

}  // namespace
