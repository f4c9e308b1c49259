/*
 * Tests run_pending_applies against a fake ApplyControl that keeps the lock, the mark and the
 * script in memory. Hooks set the mark during the script or at the release, as a submission
 * arriving at that moment would. Each case compares the trace of lock, run and unlock calls, then
 * checks that the lock ends released and that the mark is consumed unless another runner holds the
 * lock or the lock files are unusable.
 */
#include "apply_runs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace tunnelform {
namespace {

// A lock, a mark and a script in memory; hooks let other submissions arrive
// at chosen moments. `trace` tells what happened, in order.
class FakeControl final : public ApplyControl {
 public:
  bool usable() override { return usable_files; }
  bool try_lock() override {
    // A second try_lock in the same run also reports busy, so a runner that relocks without
    // unlocking shows up as "busy" in the trace.
    if (held_by_other || locked) {
      trace += "busy ";
      return false;
    }
    locked = true;
    trace += "lock ";
    return true;
  }
  void unlock() override {
    locked = false;
    trace += "unlock ";
    if (on_unlock) {
      // The hook is cleared before it is called, so it fires at most once even though the runner
      // unlocks again later.
      std::exchange(on_unlock, nullptr)(*this);
    }
  }
  bool take_mark() override { return std::exchange(mark, false); }
  bool marked() override { return mark; }
  void run_script() override {
    // A script run outside the lock fails the test, except in the case without usable lock files.
    EXPECT_TRUE(locked || !usable_files) << "script without the lock";
    trace += "run ";
    if (on_run) {
      std::exchange(on_run, nullptr)(*this);
    }
  }

  bool usable_files = true;
  bool held_by_other = false;
  bool locked = false;
  bool mark = true;  // the submission's own, set before the runner starts
  std::function<void(FakeControl&)> on_run;
  std::function<void(FakeControl&)> on_unlock;
  std::string trace;
};

// "lock run run unlock": a mark set during the script is seen before the release and run again
// under the same lock. "lock run unlock lock run unlock": a mark set just at the release makes the
// runner take the lock again.
TEST(RunPendingApplies, EveryMarkIsRunOnceWithTheLockHeld) {
  struct Case {
    const char* name;
    std::function<void(FakeControl&)> setup;
    const char* trace;
  };
  const Case cases[] = {
      {"alone", [](FakeControl&) {}, "lock run unlock "},
      {"another runner holds the lock: it will see the mark",
       [](FakeControl& c) { c.held_by_other = true; }, "busy "},
      {"a submission during the run: run again",
       [](FakeControl& c) { c.on_run = [](FakeControl& f) { f.mark = true; }; },
       "lock run run unlock "},
      {"a submission found the lock held just before the release",
       [](FakeControl& c) { c.on_unlock = [](FakeControl& f) { f.mark = true; }; },
       "lock run unlock lock run unlock "},
      {"its own mark already taken by an earlier runner", [](FakeControl& c) { c.mark = false; },
       "lock unlock "},
      {"no lock file or mark: run once as before", [](FakeControl& c) { c.usable_files = false; },
       "run "},
  };
  for (const Case& c : cases) {
    FakeControl control;
    c.setup(control);
    run_pending_applies(control);
    EXPECT_EQ(control.trace, c.trace) << c.name;
    EXPECT_FALSE(control.locked) << c.name;
    // The mark may stay set only when this runner never got the lock or had no files to use.
    EXPECT_TRUE(!control.mark || control.held_by_other || !control.usable_files) << c.name;
  }
}

}  // namespace
}  // namespace tunnelform
