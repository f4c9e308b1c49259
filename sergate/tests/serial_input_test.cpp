#include "serial_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "serial_replay.h"

namespace {

using serial_replay::Arrival;
using serial_replay::Packet;
using serial_replay::replay;
using serial_replay::Replay;
using serial_replay::silence_ms;

std::string pattern(std::size_t size, std::size_t seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + seed) % 256);  // NUL bytes included
  }
  return bytes;
}

// A UART at 115200 baud: 11,520 bytes a second, in bursts of up to 16 bytes
// (its receive FIFO), one burst every 1.39 ms, for `ms` milliseconds.
std::vector<Arrival> uart_line(int64_t from_ms, int64_t ms, std::size_t seed) {
  std::vector<Arrival> script;
  const int64_t bursts = ms * 11520 / 1000 / 16;
  for (int64_t i = 0; i < bursts; ++i) {
    script.push_back(
        {from_ms + i * 16 * 1000 / 11520, pattern(16, seed + static_cast<std::size_t>(i))});
  }
  return script;
}

std::vector<Arrival> joined(std::vector<std::vector<Arrival>> parts) {
  std::vector<Arrival> all;
  for (auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Reading the port 4080 bytes at a time and handing on 255-byte chunks gives
// the same chunks, and so the same packets at the same times, as reading it
// 255 bytes at a time: whatever the timing of the input.
TEST(SerialInput, LargerReadsGiveTheSamePacketsAsChunkSizedReads) {
  struct Case {
    const char* name;
    std::vector<Arrival> script;
  };
  const Case cases[] = {
      {"a burst, then silence", {{0, pattern(1000, 1)}}},
      {"exactly one chunk", {{0, pattern(255, 2)}, {300, pattern(10, 3)}}},
      {"exactly one large read", {{0, pattern(serial_read_size, 4)}, {50, pattern(7, 5)}}},
      {"a backlog of several large reads", {{5, pattern(20000, 6)}}},
      {"bursts closer and farther than 100 ms",
       {{0, pattern(5000, 7)},
        {50, pattern(300, 8)},
        {149, pattern(2000, 9)},
        {250, pattern(1, 10)},
        {349, pattern(1401, 11)},
        {350, pattern(1, 12)},
        {600, pattern(4081, 13)}}},
      {"a line at 115200 baud, a pause, a backlog",
       joined({uart_line(0, 1500, 14), uart_line(1700, 300, 15), {{2100, pattern(9000, 16)}}})},
  };
  for (const Case& c : cases) {
    const Replay small = replay(c.script, serial_chunk_size);
    const Replay large = replay(c.script, serial_read_size);
    EXPECT_EQ(large.chunks, small.chunks) << c.name;
    EXPECT_EQ(large.packets, small.packets) << c.name;

    EXPECT_TRUE(serial_replay::keeps_packet_rule(c.script, large)) << c.name;
    EXPECT_LE(large.reads, small.reads) << c.name;
  }
}

// The 100 ms wait runs only while bytes are gathered: an idle line is waited
// on without a tick, and the rule still holds to the millisecond.
TEST(SerialInput, NoTickWhileNothingIsGathered) {
  const Replay r = replay({{0, "a"}, {60000, "b"}, {60050, "c"}}, serial_read_size);
  const std::vector<Packet> expected{{100, "a"}, {60150, "bc"}};
  EXPECT_EQ(r.packets, expected);
  EXPECT_EQ(r.timeouts, 2);  // one per packet; none in the idle minute
  EXPECT_LE(r.waits, 6);
}

// The "[Link]" section's packet end and packet size: a Modbus master's frame
// gap leaves each answer on its own within milliseconds; a long packet end
// joins what a slow device writes in pieces; a small packet size sends a
// stream in small packets. Idle lines still cost no wake-ups.
TEST(SerialInput, PacketEndAndSizeFromTheLinkSettings) {
  using serial_replay::Timing;
  struct Case {
    const char* name;
    Timing timing;
    std::vector<Arrival> script;
    std::vector<Packet> expected;
  };
  const std::string answer(9, 'm');  // a Modbus answer, 0.8 ms on a 115200 line
  const Case cases[] = {
      {"2 ms (auto at 115200): back-to-back answers each leave 2 ms after their end",
       {2, packet_threshold},
       {{0, answer}, {100, answer}, {103, answer}},
       {{2, answer}, {102, answer}, {105, answer}}},
      {"2 ms: a pause of 1 ms inside a frame does not cut it",
       {2, packet_threshold},
       {{0, "abc"}, {1, "def"}, {2, "g"}},
       {{4, "abcdefg"}}},
      {"the default 100 ms joins what 2 ms would cut",
       {},
       {{0, answer}, {50, answer}},
       {{150, answer + answer}}},
      {"1500 ms: a device that writes in pieces 1 s apart is one packet",
       {1500, packet_threshold},
       {{0, "first "}, {1000, "second"}},
       {{2500, "first second"}}},
      {"packet size 10: more than 10 gathered leave at once, the rest after the silence",
       {100, 10},
       {{0, "12345"}, {20, "678901"}, {40, "abc"}},
       {{20, "12345678901"}, {140, "abc"}}},
      {"packet size 3840 with 60 s: a stream leaves in packets of 3840 and one chunk at most",
       {60000, max_packet_threshold},
       {{0, pattern(3841, 1)}},
       {{0, pattern(3841, 1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Replay r = replay(c.script, serial_read_size, c.timing);
    EXPECT_EQ(r.packets, c.expected);
    EXPECT_TRUE(serial_replay::keeps_packet_rule(c.script, r, c.timing));
  }
}

// With a short packet end, an idle line between packets is still waited on
// without a tick: one timed-out wait per packet.
TEST(SerialInput, AShortPacketEndDoesNotTickWhenIdle) {
  const Replay r = replay({{0, "a"}, {60000, "b"}}, serial_read_size, {2, packet_threshold});
  const std::vector<Packet> expected{{2, "a"}, {60002, "b"}};
  EXPECT_EQ(r.packets, expected);
  EXPECT_EQ(r.timeouts, 2);
}

// A backlog is read in large reads, not one read per chunk.
TEST(SerialInput, ABacklogTakesFewReads) {
  const Replay large = replay({{0, pattern(40000, 1)}}, serial_read_size);
  const Replay small = replay({{0, pattern(40000, 1)}}, serial_chunk_size);
  EXPECT_LE(large.reads, 40000 / static_cast<int>(serial_read_size) + 2);
  EXPECT_GE(small.reads, 40000 / static_cast<int>(serial_chunk_size));
}

// A read that fails after a wait is handed to the loop with its error; after
// a full read, an empty port only sends the loop back to its wait.
TEST(SerialInput, FailedAndEmptyReads) {
  class FailingPort final : public PortReader {
   public:
    ssize_t result = 0;
    int error = 0;
    std::size_t waiting = 0;
    int wait(int /*timeout_ms*/) override { return 1; }
    ssize_t read(std::span<uint8_t> bytes) override {
      if (waiting > 0) {
        const std::size_t n = std::min(waiting, bytes.size());
        waiting -= n;
        return static_cast<ssize_t>(n);
      }
      errno = error;
      return result;
    }
  };
  FailingPort port;
  SerialInput input{silence_ms};
  port.result = -1;
  port.error = EIO;
  SerialEvent event = input.next(port, true);
  EXPECT_EQ(event.kind, SerialEvent::Kind::failed);
  EXPECT_EQ(event.result, -1);
  EXPECT_EQ(event.error, EIO);

  port.waiting = serial_read_size;
  port.result = 0;
  port.error = 0;
  for (std::size_t i = 0; i < serial_read_size / serial_chunk_size; ++i) {
    event = input.next(port, true);
    ASSERT_EQ(event.kind, SerialEvent::Kind::chunk);
    EXPECT_EQ(event.bytes.size(), serial_chunk_size);
  }
  EXPECT_EQ(input.next(port, true).kind, SerialEvent::Kind::empty);
  EXPECT_EQ(input.next(port, true).kind, SerialEvent::Kind::failed);  // end of file after a wait
}

}  // namespace
