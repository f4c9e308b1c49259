// What the network engine needs from the world besides sockets: the uptime
// clock of the idle check, its fixed pauses, its data waits and the way out.
// The daemon uses the real ones; the unit tests inject a clock and pauses that
// take no time, so minutes of engine life run in milliseconds.
#pragma once

class EngineEnv {
 public:
  EngineEnv() = default;
  EngineEnv(const EngineEnv&) = delete;
  EngineEnv& operator=(const EngineEnv&) = delete;
  virtual ~EngineEnv() = default;

  // Whole seconds since boot (sysinfo's uptime): the idle clock.
  virtual long uptime() = 0;
  // The wait for a socket to become readable, in milliseconds (1000): the
  // UDP modes' waits.
  virtual int data_wait_ms() = 0;
  // A wait that lasts until uptime() reaches `deadline` (0: no deadline), in
  // milliseconds for poll() (-1: for ever). The stop signal and the sockets
  // end it earlier.
  virtual int wait_ms_until(long deadline) = 0;
  // A fixed pause of the engine (the client modes' 10 seconds, the one-second
  // steps of the WAN wait). Ends early once the process is stopping.
  virtual void pause_seconds(int seconds) = 0;
  // Ends the process (terminate). Returns only in tests; the engine then
  // unwinds to its caller.
  virtual void stop(int sig) = 0;
};

// The daemon's environment: the boot clock, select, terminate.
EngineEnv& daemon_engine_env();
