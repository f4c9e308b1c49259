// What the network engine needs from the world besides sockets: its clocks,
// its waits, its fixed pauses and the way out. The daemon uses the real ones;
// the unit tests inject a clock and waits that take no time, so minutes of
// engine life run in milliseconds.
#pragma once

#include <cstdint>

class EngineEnv {
 public:
  EngineEnv() = default;
  EngineEnv(const EngineEnv&) = delete;
  EngineEnv& operator=(const EngineEnv&) = delete;
  virtual ~EngineEnv() = default;

  // Whole seconds since boot (sysinfo's uptime): the idle clock.
  virtual long uptime() = 0;
  // Milliseconds on the same boot clock: the half-close grace.
  virtual int64_t clock_ms() = 0;
  // How long, in milliseconds for poll(), a wait lasts that ends when
  // uptime() reaches `deadline` or clock_ms() reaches `deadline_ms`, whichever
  // comes first (0: no such deadline; both 0: -1, for ever). The descriptors
  // the wait watches (the stop signal among them) end it earlier.
  virtual int wait_ms_until(long deadline, int64_t deadline_ms) = 0;
  // A fixed pause of the engine (the client modes' 10 seconds, the one-second
  // steps of the WAN wait). Ends early once the process is stopping.
  virtual void pause_seconds(int seconds) = 0;
  // Ends the process (terminate). Returns only in tests; the engine then
  // unwinds to its caller.
  virtual void stop(int sig) = 0;
};
