#include "port_failures.h"

#include <cstdio>

#include "engine_rules.h"
#include "gateway_state.h"
#include "orlune.h"
#include "port_write.h"
#include "status_counters.h"

#include <cerrno>

namespace {
FailureSpell port_write_failures;  // engine thread only
FailureSpell line_stalls;          // engine thread only
}  // namespace

void port_write_failed(const char* text) {
  if (port_write_failures.report()) {
    std::perror(text);
  }
}

void port_write_worked() { port_write_failures.ended(); }

void deliver_datagram(std::span<const uint8_t> bytes) {
  std::size_t taken = 0;
  const bool written = port_write_all(port_info.fd.load(), bytes, datagram_stall_ms, &taken);
  const int error = errno;
  if (verbose.load() != 0) {
    packet_dump("tcpip_write2uart", static_cast<int>(bytes.size()), bytes.data());
  }
  gateway_status::count_to_serial(taken);
  if (written) {
    port_write_worked();
    line_stalls.ended();
    return;
  }
  const std::size_t dropped = bytes.size() - taken;
  gateway_status::count_network_dropped(dropped);
  if (error != EAGAIN) {
    errno = error;
    port_write_failed("Erro write uart @ TCP/IP read");
  } else if (running.load() != 0 && line_stalls.report()) {
    // A line held up (CTS low, XOFF): the datagrams that meet it lose what
    // it did not take; counted every time, said once per spell.
    gateway_status::error_line("Serial line stalled: %zu bytes of a datagram dropped", dropped);
  }
}
