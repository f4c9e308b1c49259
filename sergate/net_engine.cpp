// The network engine thread: passes of the server or client modes, the idle
// check, and the daemon's real environment (uptime, pauses, terminate).
#include "net_engine.h"

#include <poll.h>
#include <sys/select.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "daemon_exports.h"
#include "engine_modes.h"
#include "engine_wake.h"
#include "gateway_state.h"
#include "net_link.h"

namespace {

class DaemonEngineEnv final : public EngineEnv {
 public:
  // Seconds since boot as sysinfo() gives them (a started second counts as
  // whole), read from the boot clock without a system call: the engine takes
  // it at every receipt.
  long uptime() override {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
      return 0;
    }
    return static_cast<long>(now.tv_sec) + (now.tv_nsec != 0 ? 1 : 0);
  }
  int data_wait_ms() override { return 1000; }
  int wait_ms_until(long deadline) override {
    // Without the stop signal the engine looks about every second.
    const int most = stop_signal_fd() >= 0 ? -1 : 1000;
    if (deadline <= 0) {
      return most;
    }
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
      return 1000;
    }
    const int64_t left =
        ms_until_uptime(deadline, static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    if (most >= 0 && left > most) {
      return most;
    }
    return static_cast<int>(std::min<int64_t>(left, INT32_MAX));
  }
  void pause_seconds(int seconds) override {
    const int stop_fd = stop_signal_fd();
    if (stop_fd >= 0) {
      // One wait for the whole pause; a stop ends it at once.
      pollfd signal{stop_fd, POLLIN, 0};
      if (running.load() != 0) {
        ::poll(&signal, 1, seconds * 1000);
      }
      return;
    }
    // In tenths, so that a stopping process is not held up by a pause.
    for (int tenth = 0; tenth < seconds * 10 && running.load() != 0; ++tenth) {
      timeval wait{0, 100000};
      ::select(0, nullptr, nullptr, nullptr, &wait);
    }
  }
  void stop(int sig) override { terminate(sig); }
};

// Built at compile time: no guarded first use, nothing to order at start-up.
constinit DaemonEngineEnv daemon_env;

}  // namespace

EngineEnv& daemon_engine_env() { return daemon_env; }

bool engine_may_wait() { return running.load() != 0; }

namespace {
FailureSpell port_write_failures;  // engine thread only
}  // namespace

void port_write_failed(const char* text) {
  if (port_write_failures.report()) {
    std::perror(text);
  }
}

void port_write_worked() { port_write_failures.ended(); }

void deliver_datagram(const uint8_t* bytes, int count) {
  if (tcpip_write2uart(port_info.fd.load(), bytes, count) == -1) {
    port_write_failed("Erro write uart @ TCP/IP read");
  } else {
    port_write_worked();
  }
}

bool engine_stopping() { return running.load() == 0 || net_state.load() == 0; }

void close_idle(long elapsed, bool server) {
  ORLUNE_printf("(curtm.uptime - rxtime.uptime) %d", static_cast<int>(elapsed));
  close_data_socket();
  if (server) {
    net_state.store(2);
  } else {
    ORLUNE_printf("[Connection_Close_By_Timed_Out]");
  }
  log_notice("$TCP Disconnected");
}

void run_engine(EngineEnv& env) {
  WanWait wan;
  ReceiveBuffer buffer{};
  for (;;) {
    buffer.fill(0);
    PassEnd end = PassEnd::normal;
    switch (engine_mode(port_info.mode, net_info.protocol)) {
      case EngineMode::tcp_server:
      case EngineMode::udp_server:
        end = run_server_pass(env, buffer);
        break;
      case EngineMode::tcp_client:
      case EngineMode::udp_client:
        end = run_client_pass(env, wan, buffer);
        break;
      case EngineMode::none:
        break;
    }
    if (end == PassEnd::stopped) {
      return;
    }
    // terminate clears running before it closes the data socket: a pass that
    // ended because of that close must not listen or connect again.
    if (!start_next_pass(end, net_state.load()) || running.load() == 0) {
      ORLUNE_printf("Call end");
      env.stop(0);
      return;
    }
  }
}

void* pth_tcpip_tcp_run(void* /*arg*/) {
  run_engine(daemon_engine_env());
  return nullptr;
}
