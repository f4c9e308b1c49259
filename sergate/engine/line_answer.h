// Whose answer the serial line is giving. A transparent gateway has no
// transaction number to tell one client's answer from another's, so the line
// is owed to the TCP server's connection whose request was written to it
// last, until the device's answer has ended: until a burst of the line's
// bytes has ended (the packet end's silence) after that request. While the
// connection lasts the answer goes to it; once it has ended (a reset, or its
// grace ran out) the line stays owed to it for one more grace, and what the
// device says meanwhile is dropped and counted, never handed to a new client
// or to the AT interpreter. connection_rules decides with these figures.
//
// Two shared words: the burst count (written by the serial loop, read by
// the engine) and the owed answer (written by the engine, read by both).
#pragma once

#include <cstdint>

#include "data_socket.h"

// The answer the line owes, as one look at the shared words sees it.
struct OwedAnswer {
  data_socket::Connection connection = 0;  // 0: the line owes nobody
  uint32_t answer_end = 0;                 // the burst count at which its answer has ended
  int64_t until_ms = 0;                    // boot-clock ms; 0 while its connection lasts
};

namespace line_answer {

// Serial loop: a burst of the line's bytes has begun, or has ended with the
// packet end's silence (each edge counts one; odd while a burst runs). Wakes
// the engine when it watches sends, so a client waiting for the line is let
// on at once.
void note_burst_edge();
uint32_t bursts();

// Engine: the connection's bytes have been written to the line; its answer
// is the next burst that begins after the write and ends. `bursts_before`:
// bursts() taken before the write, since a fast device's answer may begin
// before this is called.
void request_written(data_socket::Connection connection, uint32_t bursts_before);
// Engine: the connection is ending at a moment when the line may still owe
// it its answer; the line stays owed to it until `until_ms` (0: forget it).
void connection_ended(data_socket::Connection connection, int64_t until_ms);

OwedAnswer owed();
// Forgets any owed answer (start-up of a test).
void forget();

}  // namespace line_answer
