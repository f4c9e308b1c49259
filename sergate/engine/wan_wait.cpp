/*
 * Waits for a WAN address with one-second pauses between logged checks; the check count carries
 * over between calls, and reaching max_checks stops the process.
 */
#include "wan_wait.h"

#include "daemon_exports.h"
#include "gateway_state.h"

bool WanWait::wait_for_wan(EngineEnv& env) {
  while (wan_addr.load() == 0 && running.load() == 1) {
    ORLUNE_printf("Waiting WAN is come up and can go to server %d", count_);
    ++count_;
    if (count_ >= max_checks) {
      env.stop(15);
      return false;
    }
    for (int second = 0; second < seconds_per_check && running.load() != 0; ++second) {
      env.pause_seconds(1);
    }
  }
  return true;
}
