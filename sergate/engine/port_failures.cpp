#include "port_failures.h"

#include <cstdio>

#include "engine_rules.h"
#include "gateway_state.h"
#include "orlune.h"
#include "port_write.h"
#include "status_counters.h"

namespace {
FailureSpell port_write_failures;  // engine thread only
}  // namespace

void port_write_failed(const char* text) {
  if (port_write_failures.report()) {
    std::perror(text);
  }
}

void port_write_worked() { port_write_failures.ended(); }

void deliver_datagram(std::span<const uint8_t> bytes) {
  const bool written = port_write_all(port_info.fd.load(), bytes, datagram_stall_ms);
  if (verbose.load() != 0) {
    packet_dump("tcpip_write2uart", static_cast<int>(bytes.size()), bytes.data());
  }
  if (written) {
    gateway_status::count_to_serial(bytes.size());
    port_write_worked();
  } else {
    port_write_failed("Erro write uart @ TCP/IP read");
  }
}
