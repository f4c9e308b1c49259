// The serial loop's reading of the port, any timing of the input: each input
// byte triple is one arrival (a gap of 0 to 255 ms after the one before, and
// a size of 1 to 8192 bytes). The arrivals are replayed through reads of 255
// bytes and through the loop's large reads.
// Checked: both ways hand on the same chunks and send the same packets at the
// same times; every byte arrives once and in order; each packet leaves past
// 1400 bytes (by at most one chunk) or exactly 100 ms after the last byte.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "serial_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  constexpr std::size_t most_arrivals = 64;
  std::span<const uint8_t> input{data, size};
  std::vector<serial_replay::Arrival> script;
  int64_t at_ms = 0;
  while (input.size() >= 3 && script.size() < most_arrivals) {
    at_ms += input[0];
    const std::size_t length = 1 + ((input[1] | (input[2] << 8)) % 8192);
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
      bytes[i] = static_cast<char>((i + script.size() * 31) % 256);
    }
    script.push_back({at_ms, std::move(bytes)});
    input = input.subspan(3);
  }
  const serial_replay::Replay small = serial_replay::replay(script, serial_chunk_size);
  const serial_replay::Replay large = serial_replay::replay(script, serial_read_size);
  FUZZ_CHECK(large.chunks == small.chunks);
  FUZZ_CHECK(large.packets == small.packets);
  FUZZ_CHECK(serial_replay::keeps_packet_rule(script, large));
  FUZZ_CHECK(large.reads <= small.reads);
  return 0;
}
