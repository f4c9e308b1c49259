// The data socket as seen from outside the network engine: the serial loop
// sends through it, terminate closes it.
#pragma once

#include <cstdint>

#include "line_buffer.h"

// Closes the data socket when there is one: shuts it down both ways at once
// (waking any thread blocked on it) and publishes -1; the descriptor is
// closed as soon as no thread holds it. Async-signal-safe but for perror.
void close_data_socket();
// Sends the first buffer.len bytes on the data socket: over TCP all of them,
// waiting for room while the connection lasts; over UDP as one datagram.
// Returns the count sent, or -1 (over TCP after one line saying how many
// bytes were dropped because the connection ended).
int send_to_net(const LineBuffer& buffer);
// Writes network bytes to the serial port, all of them (a short write is
// completed); the count written, or -1 with errno set.
int tcpip_write2uart(int fd, const uint8_t* bytes, int count);
// One write to the serial port of what the line takes now, never waiting
// (the port is non-blocking from its opening on): the count written, 0
// when the line is full, or -1 with errno set when the port fails. The bytes
// written are traced like tcpip_write2uart's.
int serial_write_some(int fd, const uint8_t* bytes, int count);
// Bytes of serial data handed to TCP connections so far (never wraps in the
// life of a device). The engine watches it to see a half-closed client still
// being answered.
uint64_t serial_bytes_sent();
// The error of the last failed TCP send (0: none since the last clear). A
// socket reports its error once, to whichever thread asks first: the engine
// takes it from here when the serial loop's send got it.
int tcp_send_error();
void clear_tcp_send_error();
// Timestamped notice of a connection event, logged when verbose is set.
void log_notice(const char* format, ...) __attribute__((format(printf, 1, 2)));
