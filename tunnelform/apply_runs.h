// Runs of the IPsec apply script, one at a time, without a daemon. Each
// submission that stored its settings leaves a "pending" mark and then tries
// to become the runner by taking a lock without waiting. The runner removes
// the mark and runs the script to its end, again while a newer mark appeared
// during the run, and after releasing the lock looks once more: a submission
// whose attempt failed just before the release set its mark before it, so no
// submission is left unapplied, and two scripts never run at once.
#pragma once

namespace tunnelform {

// What the runner does to the world; the lock file, the mark and the script
// in the program, a fake in the tests.
class ApplyControl {
 public:
  // False when the lock file or the mark cannot be used at all.
  [[nodiscard]] virtual bool usable() = 0;
  // Takes the lock without waiting; false when another runner holds it.
  virtual bool try_lock() = 0;
  virtual void unlock() = 0;
  // Removes the mark; true when there was one.
  virtual bool take_mark() = 0;
  [[nodiscard]] virtual bool marked() = 0;
  // Runs the script and waits for its end (bounded).
  virtual void run_script() = 0;

 protected:
  ~ApplyControl() = default;
};

// The runner's part, after the submission has set its mark: the script runs
// for every mark until none is left, or not at all here when another runner
// holds the lock (that one sees the mark). Without a usable lock and mark the
// script runs once, as it always did.
void run_pending_applies(ApplyControl& control);

}  // namespace tunnelform
