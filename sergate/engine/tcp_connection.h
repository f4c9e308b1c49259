// Serving one TCP connection: the TCP server's client or the TCP client's
// server. The decisions are connection_rules'; this part only waits, reads
// and writes, and tells how the connection ended.
#pragma once

#include "connection_rules.h"
#include "engine_env.h"
#include "receive_buffer.h"

// How a connection ended, with what the kernel still held at that moment:
// the figures of the lines that report it.
struct ConnectionEnd {
  LinkEnd how = LinkEnd::open;  // open: someone else closed the data socket (a stop)
  int error = 0;                // lost: the first error the kernel gave (0: none known)
  int unacknowledged = 0;       // serial bytes sent that the peer never acknowledged
  int network_dropped = 0;      // the peer's bytes that never reached the serial port
  long idle_seconds = 0;        // idle: seconds since the last receipt
  bool peer_finished = false;   // the peer had finished sending before the end
};

// A connection whose peer had finished sending and then closed (the reset a
// closed socket answers further data with): an orderly close, whose serial
// bytes still on their way are undelivered, not a lost connection. A peer
// that stops answering (a timeout) or a reset before it finished is lost.
bool closed_by_peer(const ConnectionEnd& end);

// The TCP server's listening socket, opened again when its client has
// finished sending, so that a new client is let in at once: the descriptor,
// or -1 when it cannot be opened.
using OpenListener = int (*)();

// Serves the connected data socket until the connection ends; the data
// socket is still open when this returns (unless someone else closed it).
// The server passes `open_listener`; the client passes nullptr.
ConnectionEnd serve_tcp_connection(EngineEnv& env, ReceiveBuffer& buffer, bool server,
                                   OpenListener open_listener);

// The lines of a connection's end, then the close of the data socket.
void end_connection(const ConnectionEnd& end, bool server);
