#include "net_engine.h"

#include <cstdint>

#include "client_modes.h"
#include "daemon_exports.h"
#include "engine_stop.h"
#include "gateway_state.h"
#include "server_modes.h"

void run_engine(EngineEnv& env) {
  WanWait wan;
  ReceiveBuffer buffer{};
  for (;;) {
    buffer.fill(0);
    PassEnd end = PassEnd::end;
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
    if (end == PassEnd::end || engine_stopping()) {
      ORLUNE_printf("Call end");
      env.stop(0);
      return;
    }
    // Between passes (never over terminate's 0): the next one sets 1 again.
    int32_t serving = 1;
    net_state.compare_exchange_strong(serving, 2);
  }
}
