/*
 * Keeps the status figures as file-scope atomics and gathers them into a GatewayStatus record only
 * when fill is called. Per-connection byte counts are never reset: connection_began stores the
 * running totals as a base, connection_ended stores them as an end, and fill subtracts the base
 * from the live total while a connection is open, or from the end once it has closed. The last
 * error line is the only figure that is not atomic. A flag guards it: a writer that finds the flag
 * set skips its copy, and fill tries up to 100 times, yielding between tries. fill also copies
 * settings that are fixed at start-up, and lets modbus_counters add its own fields.
 */
#include "status_counters.h"

#include <arpa/inet.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "daemon_exports.h"
#include "gateway_state.h"
#include "modbus_counters.h"

namespace gateway_status {
namespace {

using Count = std::atomic<uint64_t>;

// Stays 0 until note_start runs, so fill reports a start time of 0 before then.
std::atomic<int64_t> started{0};

// Engine thread.
std::atomic<Phase> phase{Phase::command_mode};
// Address and port share one atomic word, so fill never pairs one peer's address with another
// peer's port.
std::atomic<uint64_t> peer_word{0};  // address << 16 | port, host order; 0 none
std::atomic<int64_t> since{0};
std::atomic<bool> connection_open{false};
Count to_serial_total{0};
Count to_serial_base{0};  // the total when this connection began
Count to_serial_end{0};   // the total when it ended
Count network_dropped{0};
Count port_failed_dropped{0};
Count datagram_cut{0};
Count serial_undelivered{0};
Count connections{0};
Count connections_lost{0};

// Serial loop (and the engine's end-of-connection figures).
Count to_network_total{0};
Count to_network_base{0};  // written by the engine, at the connection's start
Count to_network_end{0};   // and end
Count serial_dropped{0};
Count serial_after_end{0};
Count overruns{0};
Count buffer_overruns{0};
Count framing{0};
Count parity{0};
Count breaks{0};

// The last error line. Any thread may write it and the engine reads it: a
// writer that finds the slot taken (another writer, or the reader, for the
// copy of a line) gives up that line's copy instead of waiting.
std::atomic_flag error_busy = ATOMIC_FLAG_INIT;
std::array<char, 160> error_text{};
int64_t error_time = 0;

int64_t unix_now() { return static_cast<int64_t>(std::time(nullptr)); }

uint64_t peer_of(const sockaddr_in& address) {
  return static_cast<uint64_t>(ntohl(address.sin_addr.s_addr)) << 16 | ntohs(address.sin_port);
}

// command_mode falls out of the switch to the final return, as does any value outside the enum;
// both read "command-mode".
const char* phase_word(Phase p) {
  switch (p) {
    case Phase::waiting_for_wan:
      return "waiting-for-wan";
    case Phase::listening:
      return "listening";
    case Phase::connecting:
      return "connecting";
    case Phase::connected:
      return "connected";
    case Phase::closing:
      return "closing";
    case Phase::command_mode:
      break;
  }
  return "command-mode";
}

const char* mode_word() {
  // protocol 1 is TCP and any other value UDP; port_info.mode 0 is a server and any other value a
  // client.
  const bool tcp = net_info.protocol == 1;
  if (port_info.mode == 0) {
    return tcp ? "tcp-server" : "udp-server";
  }
  return tcp ? "tcp-client" : "udp-client";
}

}  // namespace

void note_start() { started.store(unix_now()); }

void set_phase(Phase p) { phase.store(p); }

void connection_began(const sockaddr_in& peer, bool counted) {
  // Storing the current totals as the base makes this connection's counts read 0, while the totals
  // themselves keep growing under their own writers.
  to_serial_base.store(to_serial_total.load());
  to_network_base.store(to_network_total.load());
  peer_word.store(peer_of(peer));
  since.store(unix_now());
  connection_open.store(true);
  if (counted) {
    connections.fetch_add(1);
  }
  phase.store(Phase::connected);
}

void datagram_from(const sockaddr_in& sender) {
  // A new sender is a new peer: its counts begin at 0.
  const uint64_t word = peer_of(sender);
  // The same sender on an open connection changes nothing. A new sender, or any datagram after
  // connection_ended, restarts the counts with counted false, so UDP peers never raise
  // connections.
  if (peer_word.load() != word || !connection_open.load()) {
    connection_began(sender, false);
  }
}

void connection_ended(bool lost) {
  to_serial_end.store(to_serial_total.load());
  to_network_end.store(to_network_total.load());
  connection_open.store(false);
  // With peer_word at 0, fill leaves the peer text empty. The end totals stored above let fill
  // keep showing the finished connection's counts.
  peer_word.store(0);
  since.store(0);
  if (lost) {
    connections_lost.fetch_add(1);
  }
  phase.store(Phase::command_mode);
}

void count_to_serial(uint64_t bytes) { to_serial_total.fetch_add(bytes); }
void count_network_dropped(uint64_t bytes) { network_dropped.fetch_add(bytes); }
void count_port_failed_dropped(uint64_t bytes) {
  // For example, 10 bytes lost to a failed port raise both port_failed_dropped and network_dropped
  // by 10. network_dropped minus the two specific counters is what count_network_dropped added
  // directly.
  port_failed_dropped.fetch_add(bytes);
  network_dropped.fetch_add(bytes);
}
void count_datagram_cut(uint64_t bytes) {
  datagram_cut.fetch_add(bytes);
  network_dropped.fetch_add(bytes);
}
void count_serial_undelivered(uint64_t bytes) { serial_undelivered.fetch_add(bytes); }
bool peer_closing() { return phase.load() == Phase::closing; }
void count_to_network(uint64_t bytes) { to_network_total.fetch_add(bytes); }
void count_serial_dropped(uint64_t bytes) { serial_dropped.fetch_add(bytes); }
void count_late_answer(uint64_t bytes) { serial_after_end.fetch_add(bytes); }

void set_line_errors(const LineErrors& errors) {
  // The values are stored, not added, because the caller passes running totals. Each field is
  // stored on its own, so one fill may mix fields from two calls.
  overruns.store(errors.overruns);
  buffer_overruns.store(errors.buffer_overruns);
  framing.store(errors.framing);
  parity.store(errors.parity);
  breaks.store(errors.breaks);
}

void error_line(const char* format, ...) {
  // vsnprintf cuts the line to 511 characters plus its terminator. The whole line is logged, and
  // the kept copy goes into the smaller error_text.
  std::array<char, 512> line{};
  va_list args;
  va_start(args, format);
  (void)std::vsnprintf(line.data(), line.size(), format, args);
  va_end(args);
  ORLUNE_printf("%s", line.data());
  // Acquire here pairs with the release below and in fill, so the text and time written under the
  // flag are seen complete by whoever takes the flag next.
  if (!error_busy.test_and_set(std::memory_order_acquire)) {
    gatestatus::set_status_text(error_text, line.data());
    error_time = unix_now();
    error_busy.clear(std::memory_order_release);
  }
}

void fill(gatestatus::GatewayStatus& s) {
  // Clearing first leaves peer empty when there is no peer, and last_error empty with time 0 when
  // fill never gets the flag.
  s = {};
  gatestatus::set_status_text(s.mode, mode_word());
  gatestatus::set_status_text(s.state, phase_word(phase.load()));
  if (const uint64_t word = peer_word.load(); word != 0) {
    in_addr address{htonl(static_cast<uint32_t>(word >> 16))};
    std::array<char, INET_ADDRSTRLEN> dotted{};
    inet_ntop(AF_INET, &address, dotted.data(), dotted.size());
    (void)std::snprintf(s.peer.data(), s.peer.size(), "%s:%u", dotted.data(),
                        static_cast<unsigned>(word & 0xffff));
  }
  s.since = since.load();
  s.started = started.load();
  const bool open = connection_open.load();
  s.to_serial_total = to_serial_total.load();
  s.to_network_total = to_network_total.load();
  // While open, with base 1000 and total 1500, this gives 500. After a close with end 1600, it
  // gives 600 even once the total reaches 2000, until the next connection_began moves the base.
  s.to_serial = (open ? s.to_serial_total : to_serial_end.load()) - to_serial_base.load();
  s.to_network = (open ? s.to_network_total : to_network_end.load()) - to_network_base.load();
  s.network_dropped = network_dropped.load();
  s.port_failed_dropped = port_failed_dropped.load();
  s.datagram_cut = datagram_cut.load();
  s.serial_dropped = serial_dropped.load();
  s.serial_undelivered = serial_undelivered.load();
  s.serial_after_end = serial_after_end.load();
  s.uart_overruns = overruns.load();
  s.buffer_overruns = buffer_overruns.load();
  s.framing_errors = framing.load();
  s.parity_errors = parity.load();
  s.breaks = breaks.load();
  s.connections = connections.load();
  s.connections_lost = connections_lost.load();
  // Set before the threads started, never changed after.
  s.packet_end_ms = port_info.packet_end_ms;
  s.packet_end_auto = link_settings.packet_end_auto ? 1 : 0;
  s.packet_size = link_settings.packet_size;
  s.idle_timeout_s = link_settings.idle_timeout_s;
  s.idle_counts_sent = link_settings.idle_counts_sent ? 1 : 0;
  s.half_close_grace_ms = link_settings.grace_ms;
  s.udp_first_datagram = link_settings.udp_first_datagram ? 1 : 0;
  // A writer holds the slot only for a copy of 160 bytes: a few tries see it free.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // If all 100 tries find the flag set, fill moves on without the error and never blocks on a
    // writer.
    if (!error_busy.test_and_set(std::memory_order_acquire)) {
      s.last_error = error_text;
      s.last_error_time = error_time;
      error_busy.clear(std::memory_order_release);
      break;
    }
    sched_yield();
  }
  // Called last, so the modbus fields are not cleared by s = {}.
  modbus_counters::fill(s);
}

}  // namespace gateway_status
