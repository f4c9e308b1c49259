// The engine's frame: which passes run and how the engine ends.
#include "net_engine.h"

#include <gtest/gtest.h>

#include "net_test_support.h"

namespace {

class EngineFrameTest : public NetGlobalsTest {};

TEST_F(EngineFrameTest, UnknownModeEndsAtOnce) {
  port_info.mode = 2;
  FakeEngineEnv env;
  StderrCapture log;
  run_engine(env);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Call end"});
  EXPECT_EQ(env.stops, std::vector<int>{0});
  EXPECT_EQ(data_socket::current(), 0);  // no socket was opened
}

TEST_F(EngineFrameTest, ClientWithoutWanEndsTheProcessWith15) {
  for (const uint8_t protocol : {uint8_t{1}, uint8_t{0}}) {
    reset();
    port_info.mode = 1;
    net_info.protocol = protocol;
    FakeEngineEnv env;
    StderrCapture log;
    run_engine(env);
    EXPECT_EQ(env.stops, std::vector<int>{15});
    EXPECT_EQ(log.count("Waiting WAN is come up and can go to server"), 30U);
    EXPECT_EQ(log.count("Call end"), 0U);
    EXPECT_EQ(net_state.load(), 0);  // never got as far as running
  }
}

TEST_F(EngineFrameTest, ClientStoppedWhileWaitingEndsWithCallEnd) {
  port_info.mode = 1;
  FakeEngineEnv env;
  env.on_tick = [&] {
    if (env.now > 10020) {  // a stop request after a few checks
      running.store(0);
      net_state.store(0);
    }
  };
  StderrCapture log;
  run_engine(env);
  EXPECT_EQ(env.stops, std::vector<int>{0});
  EXPECT_EQ(log.count("Call end"), 1U);
}

}  // namespace
