/*
 * Plain decisions of the network engine, each a pure function of its arguments.
 */
#include "engine_rules.h"

#include <cstring>

EngineMode engine_mode(uint8_t mode, uint8_t protocol) {
  const bool tcp = protocol == 1;
  switch (mode) {
    case 0:
      return tcp ? EngineMode::tcp_server : EngineMode::udp_server;
    case 1:
      return tcp ? EngineMode::tcp_client : EngineMode::udp_client;
    default:
      return EngineMode::none;
  }
}

IdleVerdict idle_check(long now_uptime, long rxtime_uptime, uint32_t socktimeout) {
  IdleVerdict verdict;
  verdict.elapsed = now_uptime - rxtime_uptime;
  // A timeout of 0 expires whenever elapsed is not negative.
  verdict.expired = verdict.elapsed >= static_cast<long>(socktimeout);
  return verdict;
}

int64_t ms_until_uptime(long deadline, int64_t boot_ms) {
  // Uptime shows deadline once boot_ms passes (deadline-1)*1000: deadline 5 at 3500 ms waits 501
  // ms; at 4200 ms, 0.
  const int64_t passed = static_cast<int64_t>(deadline - 1) * 1000;
  return boot_ms > passed ? 0 : passed - boot_ms + 1;
}

bool sent_by_server(const sockaddr_in& sender, const sockaddr_in& server) {
  return sender.sin_addr.s_addr == server.sin_addr.s_addr && sender.sin_port == server.sin_port;
}

bool host_is_unset(const char* host) {
  // Only seven characters are compared, so any host with that prefix counts.
  return host[0] == '\0' || std::strncmp(host, "0.0.0.0", 7) == 0;
}
