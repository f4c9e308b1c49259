// Serial data to the network: the serial loop's sends on the data socket.
#pragma once

#include <cstdint>

#include "data_socket.h"
#include "line_buffer.h"

// Sends the first buffer.len bytes on the data socket: over TCP all of them,
// waiting for room while the connection lasts; over UDP as one datagram.
// Returns the count sent, or -1 (over TCP after one line saying how many
// bytes were dropped because the connection ended).
int send_to_net(const LineBuffer& buffer);
// The same, but only on `connection`, the one the bytes were gathered for:
// once that connection has ended they are dropped, never sent to the next.
int send_to_connection(const LineBuffer& buffer, data_socket::Connection connection);
// A count of the serial side's movements towards TCP connections: it grows
// by each byte gathered for a connection and again by each byte sent on it,
// so it is no byte count (never wraps in the life of a device). The engine
// only compares it with what it saw last, to see a half-closed client still
// being answered: the answer moves from its first byte on, not only once it
// leaves after the line's 100 ms of silence.
uint64_t serial_bytes_moved();
// The uptime (the engine's idle clock) of the last send of serial data to a
// TCP peer, kept only while "[Link]" idle_counts_sent is on; 0 before any.
long last_tcp_send_uptime();
// The serial loop has gathered `count` bytes for the TCP connection.
void note_serial_gathered(uint32_t count);
// The first error the kernel gave for the TCP connection (0: none since the
// last clear). A socket reports its error once, to whichever thread asks
// first, and later calls give other errors (a send after a timeout says
// "Broken pipe"): the first one kept is the reason the connection was lost.
int first_tcp_error();
void note_tcp_error(int error);
void clear_tcp_error();
