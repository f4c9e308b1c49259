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
// Timestamped notice of a connection event, logged when verbose is set.
void log_notice(const char* format, ...) __attribute__((format(printf, 1, 2)));
