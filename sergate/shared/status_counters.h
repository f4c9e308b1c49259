// What the status socket tells: the gateway's state, its peer and its
// counters. Each figure has one writer, the thread that owns what it counts
// (the engine: state, peer, connections, network bytes to the serial port;
// the serial loop: serial bytes to the network, serial drops, the line's
// error counters); every word is an atomic, so the status thread, which
// answers the socket, reads them without a lock and never waits for either. Nothing here ticks or
// allocates: the figures are only gathered when someone asks.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "gateway_status_lines.h"

namespace gateway_status {

// Where the engine stands; the words of GatewayStatus::state.
enum class Phase : uint8_t {
  command_mode,  // no connection: AT commands are answered (also before the engine begins)
  waiting_for_wan,
  listening,
  connecting,
  connected,
  closing,  // the peer has finished: its grace for the device's answer
};

// Start-up: the moment sergate started (Unix seconds).
void note_start();

// Engine thread.
void set_phase(Phase phase);
// A connection (or a UDP socket) is up with `peer`: this connection's byte
// counts begin again at 0. `counted`: a TCP connection, one of "connections".
void connection_began(const sockaddr_in& peer, bool counted);
// A UDP server's sender: the peer from now on ("connected" from the first).
void datagram_from(const sockaddr_in& sender);
// The connection has ended: its byte counts stay as they were until the
// next one; `lost`: it was reset, vanished or timed out.
void connection_ended(bool lost);
void count_to_serial(uint64_t bytes);
void count_network_dropped(uint64_t bytes);
// Network bytes lost for a reason of their own, counted in network_dropped
// too: discarded because the serial port failed (a write gave EIO, an
// adapter pulled out), and cut off a datagram longer than the receive.
void count_port_failed_dropped(uint64_t bytes);
void count_datagram_cut(uint64_t bytes);
// Serial bytes for a peer that had finished and closed before they went out
// (an orderly close, not a loss of the connection).
void count_serial_undelivered(uint64_t bytes);
// Any thread: the connection is in its grace after the peer finished.
bool peer_closing();

// Serial loop (the engine too, for serial bytes the kernel held when a
// connection was lost).
void count_to_network(uint64_t bytes);
void count_serial_dropped(uint64_t bytes);
// The device's answer to a connection that had already ended, dropped while
// the line still owed it (line_answer.h).
void count_late_answer(uint64_t bytes);
// The serial line's error counters since start (TIOCGICOUNT's rises).
struct LineErrors {
  uint64_t overruns = 0;
  uint64_t buffer_overruns = 0;
  uint64_t framing = 0;
  uint64_t parity = 0;
  uint64_t breaks = 0;
};
void set_line_errors(const LineErrors& errors);

// Any thread: logs an error line (as ORLUNE_printf does) and keeps it, with
// its time, as the last error. The error lines are those that say bytes or
// a connection were lost or a connection could not be made.
void error_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Gathers the figures (the status thread, when asked).
void fill(gatestatus::GatewayStatus& status);

}  // namespace gateway_status
