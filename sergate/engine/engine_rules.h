// The network engine's plain decisions: which mode runs, what follows a
// pass, when an idle TCP connection is closed, which datagrams the UDP
// client accepts.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <utility>

enum class EngineMode { tcp_server, udp_server, tcp_client, udp_client, none };

// port_info.mode 0 server, 1 client; net_info.protocol 1 TCP, anything else UDP.
EngineMode engine_mode(uint8_t mode, uint8_t protocol);

// What follows a pass of the engine.
enum class PassEnd {
  again,    // the next pass (the TCP server listens again), unless the process is stopping
  end,      // the engine ends ("Call end"): a set-up failure, or the process is stopping
  stopped,  // the pass has ended the process itself (returns only in tests)
};

// The idle clock of the TCP modes. `rxtime` is the uptime of the connection's
// set-up or its last receipt; only those reset it (and, when "[Link]" says so,
// serial data sent to the peer). A timeout of 0 expires at once: the
// connection's rules read 0 as "never" before they ask.
struct IdleVerdict {
  bool expired = false;
  long elapsed = 0;  // seconds since rxtime, as the log line shows it
};
IdleVerdict idle_check(long now_uptime, long rxtime_uptime, uint32_t socktimeout);

// How long to wait, in milliseconds, from boot time `boot_ms` until the
// uptime clock (whole seconds, a started second counting as whole) shows
// `deadline`: it does as soon as the boot clock has passed deadline - 1.
int64_t ms_until_uptime(long deadline, int64_t boot_ms);

// One report per spell of failures: true for the first failure after a
// success (or ever), false for the failures that follow it.
class FailureSpell {
 public:
  bool report() { return !std::exchange(in_spell_, true); }
  void ended() { in_spell_ = false; }

 private:
  bool in_spell_ = false;
};

// A spell of losses of one kind (network bytes discarded while the serial
// port fails, datagrams cut to the receive): the first loss of a spell is
// the one reported, the bytes of all of them add up, and the spell ends at
// the first success, with its total.
class LossSpell {
 public:
  // Counts `bytes`; true for the first loss of a spell.
  bool lost(uint64_t bytes) {
    total_ += bytes;
    return !std::exchange(in_spell_, true);
  }
  // The bytes of the spell that ends here; 0 when none was running.
  uint64_t ended() {
    in_spell_ = false;
    return std::exchange(total_, 0);
  }

 private:
  bool in_spell_ = false;
  uint64_t total_ = 0;
};

// The UDP client takes a datagram only from the server it talks to: same
// address and same port.
bool sent_by_server(const sockaddr_in& sender, const sockaddr_in& server);

// A host the TCP client never tries: empty, or beginning with "0.0.0.0".
bool host_is_unset(const char* host);
