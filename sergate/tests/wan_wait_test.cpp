/*
 * Tests WanWait::wait_for_wan against FakeEngineEnv, which counts time in ticks of one second. A
 * wait gives up after 30 logged checks six seconds apart and records a stop with value 15. It
 * returns true as soon as wan_addr becomes non-zero or running is cleared. The check count belongs
 * to the WanWait object, not to one call.
 */
#include "wan_wait.h"

#include <gtest/gtest.h>

#include <numeric>

#include "net_test_support.h"

namespace {

class WanWaitTest : public NetGlobalsTest {};

TEST_F(WanWaitTest, ThirtyChecksWithoutAddressEndTheProcess) {
  FakeEngineEnv env;
  WanWait wait;
  StderrCapture log;
  EXPECT_FALSE(wait.wait_for_wan(env));

  // Giving up is the only path that records a stop.
  ASSERT_EQ(env.stops, std::vector<int>{15});
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 30U);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(lines[i], "Waiting WAN is come up and can go to server " + std::to_string(i));
  }
  // Six seconds between checks, none after the last: 174 seconds in all.
  EXPECT_EQ(std::accumulate(env.pauses.begin(), env.pauses.end(), 0), 29 * 6);
}

TEST_F(WanWaitTest, AnAddressEndsTheWaitAndTheCountIsKept) {
  struct Row {
    int up_after_seconds;  // wan_addr becomes non-zero after this many seconds
    int checks;            // checks logged by then
  };
  // Checks are logged at seconds 0, 6, 12 and so on. An address that appears by the next check's
  // second ends the wait before that line is logged, so 6 gives 1 line, 7 gives 2 and 173 gives
  // 29.
  const Row rows[] = {{0, 0}, {1, 1}, {6, 1}, {7, 2}, {173, 29}};
  for (const Row& row : rows) {
    reset();
    FakeEngineEnv env;
    const long start = env.now;
    wan_addr.store(row.up_after_seconds == 0 ? 0x0100007f : 0);
    env.on_tick = [&] {
      if (env.now - start >= row.up_after_seconds) {
        wan_addr.store(0x0100007f);
      }
    };
    WanWait wait;
    StderrCapture log;
    EXPECT_TRUE(wait.wait_for_wan(env)) << row.up_after_seconds;
    EXPECT_TRUE(env.stops.empty()) << row.up_after_seconds;
    EXPECT_EQ(log.lines().size(), static_cast<size_t>(row.checks)) << row.up_after_seconds;
  }
}

// 120 ticks make the address appear after checks 0 to 19. The second call goes on from 20 and
// gives up after 29, so the limit covers both calls together.
TEST_F(WanWaitTest, CountRunsOnAcrossWaitsOfOneEngine) {
  FakeEngineEnv env;
  WanWait wait;
  StderrCapture log;
  int ticks = 0;
  env.on_tick = [&] {
    if (++ticks == 6 * 20) {
      wan_addr.store(0x0100007f);
    }
  };
  ASSERT_TRUE(wait.wait_for_wan(env));
  EXPECT_EQ(log.lines().size(), 20U);
  EXPECT_EQ(log.count("server 19"), 1U);
  wan_addr.store(0);
  // Keeps the tick counter far from 120 so the callback never sets the address again.
  ticks = -1000000;
  EXPECT_FALSE(wait.wait_for_wan(env));
  EXPECT_EQ(log.count("server 29"), 1U);
  EXPECT_EQ(log.count("server 30"), 0U);
}

TEST_F(WanWaitTest, StoppingEndsTheWaitWithoutGivingUp) {
  FakeEngineEnv env;
  WanWait wait;
  StderrCapture log;
  // running is cleared on the first tick, so the wait ends inside the first pause.
  env.on_tick = [&] { running.store(0); };
  EXPECT_TRUE(wait.wait_for_wan(env));
  EXPECT_TRUE(env.stops.empty());
  EXPECT_EQ(env.pauses.size(), 1U);  // the second of the six is not slept
}

}  // namespace
