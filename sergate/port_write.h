// Writing to the serial port: the port's mode, and the main thread's writes
// (AT replies and echo).
#pragma once

#include <cstdint>
#include <span>

// Writes every byte, continuing after short writes and interruptions and
// waiting (up to a second at a time) when the port cannot take more. False
// with errno set when the port fails; the rest is then dropped.
bool write_to_port(int fd, std::span<const uint8_t> bytes);

// Puts a freshly opened port into non-blocking mode, once: the network engine
// writes only what the line takes now and must never sit in a write while
// the line is stopped; the serial loop reads an empty port as EAGAIN and the
// writes above wait for room with a bound. A failure leaves the port as it
// was (the engine's writes then block as plain writes do).
void make_port_nonblocking(int fd);
