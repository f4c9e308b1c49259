// Writing to the serial port, for every writer (the engine's network data,
// the serial loop's AT replies and echo). The port is non-blocking from its
// opening on, so a write never sits in the kernel while the line is stopped;
// there are two ways to write to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// One write of what the line takes now, never waiting: the count written
// (0 when the line is full or the write was interrupted), or -1 with errno
// set when the port fails.
int port_write_some(int fd, std::span<const uint8_t> bytes);

// Writes every byte, waiting for room while the line takes more. A line that
// takes nothing for `stall_ms` gives up with errno EAGAIN; a stop of the
// process ends the wait too (the stop signal). True when all was
// written; false with errno set otherwise, the rest then dropped.
// `written`, when given, receives the count that went out either way.
bool port_write_all(int fd, std::span<const uint8_t> bytes, int stall_ms,
                    std::size_t* written = nullptr);

// Puts a freshly opened port into non-blocking mode, once. A failure leaves
// the port as it was (its writes then block as plain writes do).
void make_port_nonblocking(int fd);

// AT replies and echo give up on a line that has taken nothing for a second.
constexpr int reply_stall_ms = 1000;
