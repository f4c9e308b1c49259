// The network engine thread: passes of the server or client modes, the idle
// check, and the daemon's real environment (uptime, pauses, terminate).
#include "net_engine.h"

#include <sys/select.h>
#include <sys/sysinfo.h>

#include "daemon_exports.h"
#include "engine_modes.h"
#include "gateway_state.h"
#include "net_link.h"

namespace {

class DaemonEngineEnv final : public EngineEnv {
 public:
  long uptime() override {
    struct sysinfo info {};
    return ::sysinfo(&info) == 0 ? info.uptime : 0;
  }
  int data_wait_ms() override { return 1000; }
  void pause_seconds(int seconds) override {
    // In tenths, so that a stopping process is not held up by a pause.
    for (int tenth = 0; tenth < seconds * 10 && running.load() != 0; ++tenth) {
      timeval wait{0, 100000};
      ::select(0, nullptr, nullptr, nullptr, &wait);
    }
  }
  void stop(int sig) override { terminate(sig); }
};

}  // namespace

EngineEnv& daemon_engine_env() {
  static DaemonEngineEnv env;
  return env;
}

bool engine_may_wait() { return running.load() != 0; }

void check_idle(EngineEnv& env, bool server) {
  const IdleVerdict verdict = idle_check(env.uptime(), net_info.rxtime, net_info.socktimeout);
  if (!verdict.expired) {
    return;
  }
  ORLUNE_printf("(curtm.uptime - rxtime.uptime) %d", static_cast<int>(verdict.elapsed));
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
    if (!start_next_pass(end, net_state.load())) {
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
