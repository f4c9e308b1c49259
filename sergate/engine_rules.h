// The network engine's plain decisions: which mode runs, whether a new pass
// follows, when an idle TCP connection is closed, which datagrams the UDP
// client accepts.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <utility>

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

// How long to wait, in milliseconds, from boot time `boot_ms` until the
// uptime clock (whole seconds, a started second counting as whole) shows
// `deadline`: it does as soon as the boot clock has passed deadline - 1.
int64_t ms_until_uptime(long deadline, int64_t boot_ms);

// A TCP peer that has finished sending (it shut its side down) may still be
// waiting for the serial device's answer: request/response tools send their
// request, half-close and wait. The connection lasts while something moves:
// bytes from the peer reaching the serial port, or serial data going to the
// peer. It ends after this many seconds without either.
constexpr long half_close_grace_s = 5;

// Where a TCP connection stands, on the engine's clock (whole seconds).
struct LinkState {
  bool peer_finished = false;  // the peer will send nothing more
  bool delivered = false;      // all it sent has reached the serial port
  long last_move = 0;          // the last movement after the peer finished
};

enum class LinkEnd {
  open,      // keep serving
  finished,  // the peer has finished and nothing more is coming or going
};

// Whether a connection whose peer has finished sending ends now. The TCP
// client ends as soon as the server's data is delivered; the TCP server keeps
// its client for the serial answer until the grace has run out. A line that
// takes nothing ends either after the grace (what is left is dropped).
LinkEnd link_end(long now, const LinkState& link, bool server);

// One report per spell of failures: true for the first failure after a
// success (or ever), false for the failures that follow it.
class FailureSpell {
 public:
  bool report() { return !std::exchange(in_spell_, true); }
  void ended() { in_spell_ = false; }

 private:
  bool in_spell_ = false;
};

// The UDP client takes a datagram only from the server it talks to: same
// address and same port.
bool sent_by_server(const sockaddr_in& sender, const sockaddr_in& server);

// A host the TCP client never tries: empty, or beginning with "0.0.0.0".
bool host_is_unset(const char* host);
