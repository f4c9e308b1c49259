#include "stop_signal.h"

#include <gtest/gtest.h>

#include <csignal>

namespace pinwarden {
namespace {

// SIGTERM must only be recorded, never end the process inside the loop; the
// loop's next wait reports it.
TEST(StopSignal, SigtermIsRecordedAndEndsTheWait) {
  ASSERT_TRUE(install_stop_signal(SIGTERM));
  EXPECT_FALSE(stop_requested());
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_TRUE(stop_requested());
  EXPECT_TRUE(wait_for_stop(10000));
}

}  // namespace
}  // namespace pinwarden
