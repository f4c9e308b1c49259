/*
 * Checks the escaping of control, high and printable bytes, that any byte value comes out as
 * printable text, and that a short buffer cuts only between whole characters or escapes.
 */
#include "log_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Escapes the string's bytes into a buffer of `room` chars, the NUL included.
std::string escaped(const std::string& bytes, std::size_t room = 4096) {
  std::vector<char> out(room);
  const std::span<const uint8_t> in{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  return std::string{log_text::escape(in, out)};
}

struct EscapeCase {
  std::string bytes;
  std::string shown;
};

TEST(LogText, ControlBytesAreEscapedAndPrintableTextIsNot) {
  const EscapeCase cases[] = {
      {"AT+CSQ", "AT+CSQ"},
      {"AT+CSQ\r", "AT+CSQ\\x0d"},
      {"AT\nforged line", "AT\\x0aforged line"},
      {std::string("A\0B", 3), "A\\x00B"},
      {"\x1b[2J", "\\x1b[2J"},              // a terminal escape sequence
      {"\x7f\x80\xff", "\\x7f\\x80\\xff"},  // DEL and every byte above ASCII
      {" ~!\\x41\"", " ~!\\x41\""},         // printable, the backslash as it came
      {"", ""},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(escaped(c.bytes), c.shown) << c.shown;
  }
}

TEST(LogText, EveryByteShowsAsPrintableTextOnly) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    all.push_back(static_cast<char>(byte));
  }
  // escaped_size(256) gives 1025 bytes, enough for every byte escaped, so nothing is cut.
  const std::string shown = escaped(all, log_text::escaped_size(all.size()));
  for (const char c : shown) {
    EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(c);
  }
  // 0x20 to 0x7e are 95 bytes; the other 161 take four characters each, 739 in all.
  EXPECT_EQ(shown.size(), 95U + 161U * 4U);  // 95 printable bytes, 161 escaped
}

TEST(LogText, ATextTooLongIsCutAtAWholeEscape) {
  struct CutCase {
    std::size_t room;
    std::string shown;
  };
  const CutCase cases[] = {
      {0, ""}, {1, ""}, {3, "AB"}, {4, "AB"}, {6, "AB"}, {7, "AB\\x0a"}, {8, "AB\\x0aC"},
  };
  for (const CutCase& c : cases) {
    EXPECT_EQ(escaped("AB\nCD", c.room), c.shown) << c.room;
  }
}

}  // namespace
