// Placeholder until the network engine lands.
#include "net_engine.h"

#include <unistd.h>

#include "gateway_state.h"

void* pth_tcpip_tcp_run(void* /*arg*/) {
  while (running.load() != 0) {
    ::sleep(1);
  }
  return nullptr;
}
