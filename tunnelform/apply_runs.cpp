#include "apply_runs.h"

namespace tunnelform {

void run_pending_applies(ApplyControl& control) {
  if (!control.usable()) {
    control.run_script();
    return;
  }
  while (control.try_lock()) {
    while (control.take_mark()) {
      control.run_script();
    }
    control.unlock();
    // A mark set after the last look, by a submission that found the lock
    // still held, is ours to run.
    if (!control.marked()) {
      return;
    }
  }
}

}  // namespace tunnelform
