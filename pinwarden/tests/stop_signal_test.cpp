#include "stop_signal.h"

#include <sys/wait.h>
#include <unistd.h>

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

// Inside a platform call that may never return, SIGTERM ends the process at
// once with status 0 (a child shows it); outside one it is only recorded.
TEST(StopSignal, SigtermDuringAPlatformCallEndsTheProcess) {
  struct Case {
    bool inside;
    int status;
  };
  for (const Case c : {Case{true, 0}, Case{false, 7}}) {
    const pid_t child = ::fork();
    if (child == 0) {
      install_stop_signal(SIGTERM);
      if (c.inside) {
        const OutsideCall call;
        std::raise(SIGTERM);
        ::_exit(8);
      }
      std::raise(SIGTERM);
      ::_exit(stop_requested() ? 7 : 9);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.inside;
  }
}

}  // namespace
}  // namespace pinwarden
