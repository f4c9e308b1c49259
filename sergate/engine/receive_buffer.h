// The network engine's one receive buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A datagram is received into at most this many bytes: a longer one is cut.
constexpr std::size_t datagram_receive_size = 4096;
// A TCP receive asks for up to four such pieces at once. What is already
// waiting reaches the line as four receives back to back would bring it, the
// same bytes in the same order, at a quarter of the system calls.
constexpr std::size_t stream_piece_size = datagram_receive_size;
constexpr std::size_t stream_receive_size = 4 * stream_piece_size;
using ReceiveBuffer = std::array<uint8_t, stream_receive_size>;
