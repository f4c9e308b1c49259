#include "port_recovery.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "net_test_support.h"

namespace {

// Attempts to open a failed port again: at once, then at most once a second,
// until it is back; none while it works.
TEST(PortRecovery, AttemptsComeAtOnceThenOnceASecond) {
  struct Step {
    char event;  // 'f' a read failed, 'b' the port is back, 'a' ask whether an attempt is due
    int64_t now_ms;
    bool due;
  };
  const Step steps[] = {
      {'a', 0, false},  // a working port is never reopened
      {'f', 100, false}, {'a', 100, true},   {'a', 150, false},  {'a', 1099, false},
      {'a', 1100, true}, {'f', 1200, false}, {'a', 1200, false},  // still the same spell
      {'a', 2100, true}, {'b', 2100, false}, {'a', 5000, false}, {'f', 5001, false},
      {'a', 5001, true},  // a new spell starts at once
  };
  PortRecovery recovery;
  int index = 0;
  for (const Step& step : steps) {
    if (step.event == 'f') {
      recovery.failed();
    } else if (step.event == 'b') {
      recovery.back();
    } else {
      EXPECT_EQ(recovery.attempt_due(step.now_ms), step.due) << "step " << index;
    }
    ++index;
  }
}

// While the port is dead the loop sleeps until the next attempt is due.
TEST(PortRecovery, TimeUntilTheNextAttempt) {
  PortRecovery recovery;
  EXPECT_EQ(recovery.ms_until_due(0), 0);  // a working port: nothing to wait for
  recovery.failed();
  EXPECT_EQ(recovery.ms_until_due(100), 0);  // the first attempt is due at once
  ASSERT_TRUE(recovery.attempt_due(100));
  const int64_t expected[][2] = {{100, 1000}, {600, 500}, {1099, 1}, {1100, 0}, {5000, 0}};
  for (const auto& [now, until] : expected) {
    EXPECT_EQ(recovery.ms_until_due(now), until) << now;
  }
  recovery.back();
  EXPECT_EQ(recovery.ms_until_due(1200), 0);
}

TEST(ReadFailureReport, OneLinePerSpellAndNoneForAWakeUpWithNothingToRead) {
  struct Read {
    ssize_t result;
    int error;
    bool failure;
  };
  const Read reads[] = {
      {5, 0, false}, {-1, EAGAIN, false}, {-1, EINTR, false},
      {0, 0, true},  {-1, EIO, true},     {0, 0, true},
  };
  ReadFailureReport report;
  StderrCapture log;
  for (const Read& read : reads) {
    EXPECT_EQ(report.failed(read.result, read.error), read.failure) << read.result;
  }
  report.succeeded();
  EXPECT_TRUE(report.failed(-1, EIO));
  EXPECT_EQ(log.count("Serial port read fails: end of file"), 1U);
  EXPECT_EQ(log.count("Serial port read fails: Input/output error"), 1U);
  EXPECT_EQ(log.count("Serial port read fails"), 2U);
}

}  // namespace
