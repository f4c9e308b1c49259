// The byte rules both CGI programs decode form text by; each program's own
// tests hold what it then accepts.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "form_encoding.h"

namespace {

struct ByteCase {
  std::string_view raw;
  std::size_t at;
  char byte;
  std::size_t last_taken;
};

TEST(FormEncoding, DecodesOneByteAndTakesItsRawCharacters) {
  const ByteCase cases[] = {
      {"a", 0, 'a', 0},
      {"+", 0, ' ', 0},
      {"%41", 0, 'A', 2},
      {"%4a", 0, 'J', 2},
      {"%4A", 0, 'J', 2},
      {"x%00", 1, '\0', 3},
      {"%ff", 0, '\xff', 2},
      {"%2B", 0, '+', 2},
      // A "%" without two hex digits after it is itself.
      {"%", 0, '%', 0},
      {"%4", 0, '%', 0},
      {"x%4", 1, '%', 1},
      {"%g1", 0, '%', 0},
      {"%1g", 0, '%', 0},
  };
  for (const ByteCase& c : cases) {
    std::size_t at = c.at;
    EXPECT_EQ(webform::decode_form_byte(c.raw, at), c.byte) << c.raw;
    EXPECT_EQ(at, c.last_taken) << c.raw;
  }
}

}  // namespace
