/*
 * Tests two calls from outside. getSystemTime is checked by reading time() just before and just
 * after it, and by comparing the record it gives one thread with the record it gives another.
 * olsleep is checked by firing a one-shot SIGALRM partway through an 80 ms sleep and measuring the
 * elapsed monotonic time.
 */
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <gtest/gtest.h>

#include "orlune.h"

namespace {

// getSystemTime: the broken-down local time, one record per thread.
void* time_in_thread(void* result) {
  *static_cast<struct tm**>(result) = getSystemTime();
  return nullptr;
}

TEST(SystemTime, IsTheLocalTimeInARecordOfTheCallingThread) {
  const time_t before = ::time(nullptr);
  struct tm* now = getSystemTime();
  const time_t after = ::time(nullptr);
  ASSERT_NE(now, nullptr);
  struct tm copy = *now;
  // mktime may normalise the record it is given, so it works on a copy and the returned record
  // stays untouched.
  const time_t seen = ::mktime(&copy);
  EXPECT_GE(seen, before);
  EXPECT_LE(seen, after);

  struct tm* other = nullptr;
  pthread_t thread;
  ASSERT_EQ(::pthread_create(&thread, nullptr, time_in_thread, &other), 0);
  ASSERT_EQ(::pthread_join(thread, nullptr), 0);
  EXPECT_NE(other, nullptr);
  // Each thread must get its own record: a single static record shared by all threads would give
  // the same pointer here.
  EXPECT_NE(other, now);
}

double monotonic_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void on_alarm(int /*sig*/) {}

TEST(Sleep, SleepsOutTheTimeThoughASignalArrives) {
  struct sigaction wake {};
  struct sigaction old {};
  wake.sa_handler = on_alarm;  // no SA_RESTART: the signal cuts the sleep short
  ASSERT_EQ(::sigaction(SIGALRM, &wake, &old), 0);
  itimerval timer{};
  // 10000 µs makes the alarm fire 10 ms into the 80 ms sleep. it_interval stays zero, so it fires
  // once.
  timer.it_value.tv_usec = 10000;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);

  const double start = monotonic_seconds();
  olsleep(0, 80000);
  const double slept = monotonic_seconds() - start;

  ::sigaction(SIGALRM, &old, nullptr);
  // 80 ms less one millisecond of slack for clock granularity.
  EXPECT_GE(slept, 0.079);
  olsleep(-1, -1);  // nothing to sleep; returns
}

}  // namespace
