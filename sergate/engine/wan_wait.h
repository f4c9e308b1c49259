// The client modes wait for the WAN before their first socket: a check every
// six seconds, and after 30 checks without an address the process ends.
#pragma once

#include "engine_env.h"

class WanWait {
 public:
  static constexpr int max_checks = 30;
  static constexpr int seconds_per_check = 6;

  // Waits while wan_addr is 0 and running is 1, logging each check. Returns
  // true when the wait is over (WAN up, or the process is stopping); false
  // after env.stop(15), which in the daemon does not return.
  bool wait_for_wan(EngineEnv& env);

 private:
  // Counts checks for the life of the engine thread; never reset.
  int count_ = 0;
};
