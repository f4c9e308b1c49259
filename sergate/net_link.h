// The data socket as seen from outside the network engine: the serial loop
// sends through it, terminate closes it.
#pragma once

#include <cstdint>

#include "line_buffer.h"

// Closes the data socket when there is one (shut down both ways first).
void close_data_socket();
// Sends the first buffer.len bytes over the data socket; the count sent, or -1.
int send_to_net(const LineBuffer& buffer);
// Writes network bytes to the serial port; the count written, or -1.
int tcpip_write2uart(int fd, const uint8_t* bytes, int count);
// Timestamped notice of a connection event, logged when verbose is set.
void log_notice(const char* format, ...) __attribute__((format(printf, 1, 2)));
