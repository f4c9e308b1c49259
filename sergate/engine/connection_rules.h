// The decisions of one TCP connection, as plain functions of what it knows
// and what its last wait found: what to wait for next, and whether the
// connection ends and how. The I/O around them (look() in tcp_connection.cpp)
// waits, reads and writes, and makes four choices of its own about what to
// read and what to report: it reads again at once when the line has just
// taken the last pending bytes, it reads on after a socket's failure while
// the line takes more (the kernel keeps what it received, and recv hands it
// out before the error), it reports the line as still draining while the
// serial port's output queue (TIOCOUTQ) holds bytes, and a server opens its
// listener as soon as a wait shows the client's end, before that wait's
// bytes go to the line.
#pragma once

#include <cstdint>

#include "line_answer.h"

// A TCP peer that has finished sending (it shut its side down, or closed)
// may still wait for the serial device's answer: request/response tools send
// their request, half-close and wait. The connection lasts while something
// moves (the peer's bytes reaching the serial port, the device's answer going
// to the peer) and ends this long after the last movement. A serial device
// begins its answer within some tens of milliseconds; masters commonly give
// it a second in all (the usual response timeout of serial polling
// protocols). One second after the last movement is that allowance: a client
// that has gone for good holds the serial line out of command mode for about
// a second, and a new client never waits for it at all (it is accepted at
// once and ends the finished one).
constexpr int64_t half_close_grace_ms = 1000;
// While such a client's bytes are still leaving on the serial wire, the
// grace has not begun: the engine looks again this often until the line has
// sent them (a slow line, a long request), then gives the device its second.
constexpr int64_t line_drain_check_ms = 100;

// The engine's two clocks at one moment: whole seconds since boot (the idle
// clock, as the idle timeout counts) and milliseconds on the boot clock.
struct EngineClock {
  long uptime = 0;
  int64_t ms = 0;
};

// Where a connection stands.
struct LinkState {
  bool server = false;                     // the TCP server's client (else the TCP client's server)
  bool peer_finished = false;              // the peer will send nothing more
  bool eof = false;                        // a receive returned 0: nothing left to read
  bool pending = false;                    // received bytes the serial line has not taken yet
  bool line_draining = false;              // the serial line is still sending the peer's bytes
  bool failed = false;                     // the socket failed: only its kernel's bytes are left
  int64_t last_move_ms = 0;                // the last movement since the peer finished
  long rxtime = 0;                         // uptime of the set-up or the last receipt
  uint32_t socktimeout = 300;              // the idle timeout in seconds; 0 never
  bool idle_counts_sent = false;           // serial data sent to the peer restarts the idle clock
  int64_t grace_ms = half_close_grace_ms;  // "[Link]" half_close_grace_ms
  bool newcomer_waiting = false;           // the server's new client waits for the line
  int64_t newcomer_since_ms = 0;           // since when
  bool answer_owed = false;                // the line still owes this connection its answer
  bool line_held = false;                  // the line still gives an ended connection's answer
  int64_t held_until_ms = 0;               // when that ends at the latest
};

// What the next wait watches, and until when it lasts.
struct Watch {
  bool socket = true;             // the socket at all (a failed one is always ready: not watched)
  bool read = false;              // the socket for data
  bool finish = false;            // the socket for the peer's end of sending only
  bool port = false;              // the serial port for room (it holds bytes back)
  bool sends = false;             // the serial loop's sends to the peer
  bool newcomer = false;          // the listening socket for a new client
  long idle_deadline = 0;         // uptime second at which the idle timeout strikes (0: never)
  int64_t grace_deadline_ms = 0;  // boot-clock ms at which the grace ends (0: none)
};
Watch what_to_wait_for(const LinkState& link);

// What one wait and the reads and writes after it found.
struct Seen {
  bool failed = false;         // the socket reported an error or a hang-up
  bool received = false;       // bytes came from the peer
  bool peer_finished = false;  // the peer's end of sending was seen
  bool eof = false;            // a receive returned 0
  bool moved = false;          // bytes reached the line, or serial data went to the peer
  bool pending = false;        // received bytes still wait for the line
  bool line_draining = false;  // the line has taken them but not yet sent them all
  bool newcomer = false;       // a new client waits on the listening socket
  long sent_uptime = 0;        // uptime of the last serial data sent to the peer (0: none)
  bool answer_owed = false;    // the line still owes this connection its answer
  bool line_held = false;      // the line still gives an ended connection's answer
  int64_t held_until_ms = 0;   // when that ends at the latest
};

enum class LinkEnd {
  open,      // keep serving
  lost,      // the socket failed (reset, or the peer stopped answering)
  idle,      // nothing received for the idle timeout
  finished,  // the peer has finished and nothing more moves
  replaced,  // finished, and a new client is waiting to be served instead
};

// Takes in what a wait found, at `now`, and says whether the connection ends.
// With idle_counts_sent, serial data sent to the peer is activity too: a
// reader that never sends (a logger, a GPS client) is not cut while the
// device talks to it. The engine need not wake for each send: at the idle
// deadline it finds the last send's time and waits again from there.
// The TCP client ends as soon as a finished server's data is delivered; the
// TCP server keeps a finished client for the serial answer until the grace
// has run out or someone new comes; a newcomer waits while the line still
// owes the finished client its answer (within the grace), so that the answer
// goes to the client that asked and the device never has two requests at
// once. A line that takes nothing ends either after the grace (what is left
// is dropped).
// A socket that fails (a reset, a peer that stopped answering) still holds
// what its kernel received and acknowledged: the peer counts it as
// delivered. The connection lasts until the line has taken all of it, or
// until the line has taken nothing for the grace; then it is lost.
LinkEnd take_in(LinkState& link, const Seen& seen, EngineClock now);

// Whose answer the line gives (line_answer.h has the shared words). The
// burst count at which the answer to a request written at `bursts` has
// ended: the next burst that begins after it, and ends (a burst already
// running when the request went out is not its answer).
uint32_t answer_end_after(uint32_t bursts);
// The answer owed has not ended yet.
bool answer_pending(const OwedAnswer& owed, uint32_t bursts);
// True while the line's bytes belong to the answer of a connection that has
// ended and is not `connection` (the one up now, 0 in command mode): they are
// dropped, and `connection`'s own bytes do not go to the line meanwhile.
bool line_held_elsewhere(const OwedAnswer& owed, data_socket::Connection connection,
                         uint32_t bursts, int64_t now_ms);
// A connection that ends at `now_ms` (after take_in) while the line still
// owes it its answer keeps the line for one more grace, so that a device
// slower than the grace answers nobody rather than the next client: until
// when (0: the line owes it nothing).
int64_t owed_after_end(const LinkState& link, int64_t now_ms);
// The connection's view of the line at `now_ms`, into `seen`.
void look_at_line(Seen& seen, const OwedAnswer& owed, data_socket::Connection connection,
                  uint32_t bursts, int64_t now_ms);
