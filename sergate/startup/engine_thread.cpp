#include "engine_thread.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "clocks.h"
#include "engine_rules.h"
#include "engine_wake.h"
#include "gateway_state.h"
#include "net_engine.h"
#include "shutdown.h"

namespace {

class DaemonEngineEnv final : public EngineEnv {
 public:
  // Seconds since boot as sysinfo() gives them (a started second counts as
  // whole), read from the boot clock without a system call: the engine takes
  // it at every receipt.
  long uptime() override { return basics::uptime_seconds(); }
  int64_t clock_ms() override { return basics::boot_clock_ms(); }
  int wait_ms_until(long deadline, int64_t deadline_ms) override {
    // Without the stop signal the engine looks about every second.
    const int64_t most = stop_signal_fd() >= 0 ? INT32_MAX : 1000;
    if (deadline <= 0 && deadline_ms <= 0) {
      return most == INT32_MAX ? -1 : static_cast<int>(most);
    }
    const int64_t now = basics::boot_clock_ms();
    int64_t left = most;
    if (deadline > 0) {
      left = std::min(left, ms_until_uptime(deadline, now));
    }
    if (deadline_ms > 0) {
      left = std::min(left, std::max<int64_t>(deadline_ms - now, 0));
    }
    return static_cast<int>(left);
  }
  void pause_seconds(int seconds) override {
    const int stop_fd = stop_signal_fd();
    if (stop_fd >= 0) {
      // One wait for the whole pause; a stop ends it at once.
      std::array<pollfd, 1> signal{{{stop_fd, POLLIN, 0}}};
      if (running.load() != 0) {
        ::poll(signal.data(), signal.size(), seconds * 1000);
      }
      return;
    }
    // In tenths, so that a stopping process is not held up by a pause.
    for (int tenth = 0; tenth < seconds * 10 && running.load() != 0; ++tenth) {
      ::poll(nullptr, 0, 100);
    }
  }
  void stop(int sig) override { terminate(sig); }
};

// Built at compile time: no guarded first use, nothing to order at start-up.
constinit DaemonEngineEnv daemon_env;

}  // namespace

EngineEnv& daemon_engine_env() { return daemon_env; }

void* pth_tcpip_tcp_run(void* /*arg*/) {
  run_engine(daemon_engine_env());
  return nullptr;
}
