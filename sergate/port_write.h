// Writing to the serial port from the main thread (AT replies and echo).
#pragma once

#include <cstdint>
#include <span>

// Writes every byte, continuing after short writes and interruptions and
// waiting (up to a second at a time) when the port cannot take more. False
// with errno set when the port fails; the rest is then dropped.
bool write_to_port(int fd, std::span<const uint8_t> bytes);
