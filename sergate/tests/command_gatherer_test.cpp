/*
 * Checks how the gatherer builds a command line from serial chunks: the terminator class the last
 * two bytes give, what stays in the buffer after a sequence of chunks, which echo flags a chunk
 * raises, and how a line too long for the buffer is thrown away. Each case drives
 * gather_command_chunk on one LineBuffer and clears it the way the main loop does once a line has
 * been classified.
 */
#include "command_gatherer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::string held(const LineBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.data.data()), buffer.len};
}

GatherStep feed(LineBuffer& buffer, const std::string& chunk, bool echo_on = false) {
  return gather_command_chunk(
      buffer, {reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()}, echo_on);
}

// A last byte of CR gives 1, or 4 after an LF; a last byte of LF gives 3, or 2 after a CR; any
// other last byte gives 0, meaning the line is not complete yet.
TEST(TerminatorClass, FromTheLastTwoBytes) {
  const struct {
    uint8_t before_last;
    uint8_t last;
    int line_class;
  } cases[] = {
      {'I', '\r', 1},  {'\r', '\r', 1}, {'\n', '\r', 4}, {'I', '\n', 3},
      {'\n', '\n', 3}, {'\r', '\n', 2}, {'\r', 'I', 0},  {0, 'A', 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminator_class(c.before_last, c.last), c.line_class)
        << int{c.before_last} << ' ' << int{c.last};
  }
}

struct GatherCase {
  const char* name;
  std::vector<std::string> chunks;  // read one after the other
  bool echo_on;
  std::string held_after;  // what waits in cmdbuf after the last chunk
  int line_class;          // the last chunk's verdict
};

// A kept line must begin with A and then T in either case. Anything else is discarded at once,
// while a lone A waits for the next chunk. "+++" clears the buffer only when it arrives as one
// chunk, and a backspace edits the buffer only with echo on.
TEST(CommandGatherer, GathersLinesChunkByChunk) {
  const GatherCase cases[] = {
      {"CR", {"ATI\r"}, false, "ATI\r", 1},
      {"CR LF in one chunk", {"at+csq\r\n"}, false, "at+csq\r\n", 2},
      {"LF", {"ATI\n"}, false, "ATI\n", 3},
      {"LF CR", {"ATI\n\r"}, false, "ATI\n\r", 4},
      {"split over two chunks", {"AT", "\r"}, false, "AT\r", 1},
      {"the first half waits", {"AT+C"}, false, "AT+C", 0},
      {"XYZ is dropped", {"XYZ\r"}, false, "", 0},
      {"AB CR is dropped", {"AB\r"}, false, "", 0},
      {"AB into an empty buffer leaves it empty", {"AB"}, false, "", 0},
      {"A then B leaves A waiting", {"A", "B"}, false, "A", 0},
      {"A then T goes on", {"A", "t", "i\r"}, false, "Ati\r", 1},
      {"+++ clears what was gathered", {"AT+C", "+++"}, false, "", 0},
      {"+ + + in three chunks do not", {"AT", "+", "+", "+"}, false, "AT+++", 0},
      {"LF of a split CR LF starts nothing", {"ATI\r", "\n"}, false, "", 0},
      {"NUL and high bytes are kept", {"AT\0\xe9\r"s}, false, "AT\0\xe9\r"s, 1},
      {"a BS with echo on removes one character", {"ATX", "\b", "I\r"}, true, "ATI\r", 1},
      {"a BS leading a longer chunk", {"ATX", "\bI\r"}, true, "ATI\r", 1},
      {"a BS with echo off is kept for the interpreter",
       {"ATX", "\b", "I\r"},
       false,
       "ATX\bI\r",
       1},
      {"a BS on an empty buffer", {"\b"}, true, "", 0},
      {"a BS removing the A", {"A", "\bB"}, true, "", 0},
  };
  for (const GatherCase& c : cases) {
    LineBuffer buffer;
    GatherStep step;
    for (const std::string& chunk : c.chunks) {
      if (step.line_class != 0) {
        clear_line(buffer);  // the loop clears a line once it is answered
      }
      step = feed(buffer, chunk, c.echo_on);
    }
    EXPECT_EQ(held(buffer), c.held_after) << c.name;
    EXPECT_EQ(step.line_class, c.line_class) << c.name;
  }
}

TEST(CommandGatherer, EchoesEveryChunkWhenOn) {
  LineBuffer buffer;
  const GatherStep dropped = feed(buffer, "XYZ\r", true);
  EXPECT_TRUE(dropped.echo_chunk);  // echoed even though it is dropped
  EXPECT_FALSE(dropped.echo_erase);
  const GatherStep erase = feed(buffer, "\b", true);
  EXPECT_TRUE(erase.echo_erase);
  EXPECT_TRUE(erase.echo_chunk);
  const GatherStep escape = feed(buffer, "+++", true);
  EXPECT_TRUE(escape.echo_chunk);
  EXPECT_TRUE(escape.escape);
  const GatherStep quiet = feed(buffer, "ATI\r", false);
  // With echo off no echo flag is raised, whatever the chunk holds.
  EXPECT_FALSE(quiet.echo_chunk);
  EXPECT_FALSE(quiet.echo_erase);
}

TEST(CommandGatherer, OverlongLineIsDroppedNotCut) {
  LineBuffer buffer;
  const std::string chunk(255, 'T');
  feed(buffer, "AT");
  for (int i = 0; i < 16; ++i) {
    feed(buffer, chunk);  // 2 + 16 * 255 = 4082: still gathering
  }
  ASSERT_EQ(buffer.len, 4082U);
  // 14 more bytes would make 4096, one past the 4095 limit, so the whole gathered line is
  // discarded and the new chunk is judged on its own.
  EXPECT_EQ(feed(buffer, "1234567890123\r").line_class, 0);  // 4096 would not fit
  EXPECT_EQ(buffer.len, 0U);  // "1234..." alone does not begin with A
  // The discarded line's first byte is zero again, not only forgotten through len.
  EXPECT_EQ(buffer.data[0], 0);

  LineBuffer exact;
  feed(exact, "AT");
  for (int i = 0; i < 16; ++i) {
    feed(exact, chunk);
  }
  // 13 more bytes reach exactly 4095, the most a line may hold, and the CR completes it.
  EXPECT_EQ(feed(exact, "123456789012\r").line_class, 1);  // 4095 fits
  EXPECT_EQ(exact.len, 4095U);
}

}  // namespace
