// The network engine's plain decisions: which mode runs, whether a new pass
// follows, when an idle TCP connection is closed, which datagrams the UDP
// client accepts.
#pragma once

#include <netinet/in.h>

#include <cstdint>

enum class EngineMode { tcp_server, udp_server, tcp_client, udp_client, none };

// port_info.mode 0 server, 1 client; net_info.protocol 1 TCP, anything else UDP.
EngineMode engine_mode(uint8_t mode, uint8_t protocol);

// How a pass of the engine ended.
enum class PassEnd {
  normal,   // the pass loop saw net_state leave 1
  fatal,    // a set-up failure that ends the engine whatever net_state holds
  stopped,  // the pass has ended the process itself (returns only in tests)
};

// After a pass: true starts the next one, false ends the engine ("Call end").
bool start_next_pass(PassEnd end, int32_t net_state);

// The idle clock of the TCP modes. `rxtime` is the uptime of the connection's
// set-up or its last receipt; only those reset it.
struct IdleVerdict {
  bool expired = false;
  long elapsed = 0;  // seconds since rxtime, as the log line shows it
};
IdleVerdict idle_check(long now_uptime, long rxtime_uptime, uint16_t socktimeout);

// The UDP client takes a datagram only from the server it talks to: same
// address and same port.
bool sent_by_server(const sockaddr_in& sender, const sockaddr_in& server);

// A host the TCP client never tries: empty, or beginning with "0.0.0.0".
bool host_is_unset(const char* host);
