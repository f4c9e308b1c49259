/*
 * Tests the three steps of reading a setting from a query string. find_query_param finds the raw
 * text after a whole parameter name and its '='. decode_form_value turns plus signs and percent
 * escapes into bytes, refusing control characters and raw text too long for the buffer.
 * get_query_value joins them and reports value_missing or value_refused.
 */
#include "query_string.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tunnelform {
namespace {

struct ParamCase {
  const char* query;
  const char* key;
  // nullopt: no parameter of that name with an '='.
  std::optional<std::string_view> raw;
};

// "rip&rip=2" gives nullopt: the first "rip" has no '=', and the later one is not looked at. Names
// match exactly, in case too.
TEST(FindQueryParam, MatchesWholeNamesOnlyAndTheFirstWins) {
  const ParamCase cases[] = {
      {"rip=10.0.0.1", "rip", "10.0.0.1"},
      {"lfqdn=trip-1&rip=10.0.0.1", "rip", "10.0.0.1"},
      {"xrip=1&ripx=2&rip=3", "rip", "3"},
      {"a=rip&rip=", "rip", ""},
      {"rip=1&rip=2", "rip", "1"},
      {"rip&rip=2", "rip", std::nullopt},
      {"aggrm=1&rip", "rip", std::nullopt},
      {"rip:10.0.0.1", "rip", std::nullopt},
      {"RIP=1", "rip", std::nullopt},
      {"&&rip=a=b&", "rip", "a=b"},
      {"", "rip", std::nullopt},
      {"=1", "rip", std::nullopt},
  };
  for (const ParamCase& c : cases) {
    EXPECT_EQ(find_query_param(c.query, c.key), c.raw) << c.query;
  }
}

struct DecodeCase {
  const char* raw;
  int32_t length;  // -1: refused
  const char* decoded;
};

// A '%' not followed by two hex digits is kept as it is: "%%41" keeps the first '%' and decodes
// "%41", 2 bytes in all. Bytes below 0x20 and 0x7f are refused whether escaped or raw.
TEST(DecodeFormValue, DecodesLikeABrowserEncodes) {
  const DecodeCase cases[] = {
      {"", 0, ""},
      {"a+b%20c", 5, "a b c"},
      {"%2522", 3, "%22"},
      {"%22a%27b%22", 5, "\"a'b\""},
      {"%2b%2B%26%3d%25", 5, "++&=%"},
      {"ab%2", 4, "ab%2"},
      {"%", 1, "%"},
      {"%%41", 2, "%A"},
      {"%g1%1g", 6, "%g1%1g"},
      {"%C3%A9", 2, "\xC3\xA9"},
      {"1=2", 3, "1=2"},
      // Control characters would forge lines in the settings file.
      {"a%0Ab", -1, ""},
      {"a%0db", -1, ""},
      {"a%00b", -1, ""},
      {"%09", -1, ""},
      {"%1F", -1, ""},
      {"%7f", -1, ""},
      {"a\nb", -1, ""},
      {"a\x01", -1, ""},
  };
  for (const DecodeCase& c : cases) {
    std::array<char, value_size> out;
    // The '#' fill shows the output is zero-terminated even for a refused or empty value.
    out.fill('#');
    EXPECT_EQ(decode_form_value(c.raw, out), c.length) << c.raw;
    EXPECT_STREQ(out.data(), c.decoded) << c.raw;
  }
}

TEST(DecodeFormValue, RawTextMustFitTheBufferWithItsEndingZero) {
  std::array<char, value_size> out{};
  const std::string longest(value_size - 1, 'k');
  EXPECT_EQ(decode_form_value(longest, out), static_cast<int32_t>(value_size - 1));
  EXPECT_EQ(std::string(out.data()), longest);

  EXPECT_EQ(decode_form_value(longest + "k", out), -1);
  EXPECT_STREQ(out.data(), "");
  // Judged by the raw length, even though it would decode to far less.
  EXPECT_EQ(decode_form_value(std::string(value_size, '+'), out), -1);

  std::array<char, 4> small{};
  EXPECT_EQ(decode_form_value("a+b", small), 3);
  EXPECT_STREQ(small.data(), "a b");
  // "%41%42" would decode to 2 bytes, but its 6 raw bytes exceed the 3 a 4-byte buffer holds
  // before its zero.
  EXPECT_EQ(decode_form_value("%41%42", small), -1);
}

TEST(DecodeFormValue, RefusedValueLeavesNothingBehind) {
  std::array<char, value_size> out{};
  EXPECT_EQ(decode_form_value("secret%0A[x]", out), -1);
  // The decoded part "secret" must not stay in the buffer after a refusal.
  EXPECT_EQ(std::string_view(out.data(), 12), std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0", 12));
}

TEST(GetQueryValue, ReturnsTheDecodedLengthOrWhyThereIsNone) {
  std::array<char, value_size> value;
  value.fill('#');
  // "a+%26+b" decodes to "a & b", 5 bytes; the escaped '&' is not taken as a separator.
  EXPECT_EQ(get_query_value("aggrm=1&psk=a+%26+b", "psk", value), 5);
  EXPECT_STREQ(value.data(), "a & b");
  EXPECT_EQ(get_query_value("aggrm=1&psk", "psk", value), value_missing);
  EXPECT_STREQ(value.data(), "");
  EXPECT_EQ(get_query_value("aggrm=1", "psk", value), value_missing);
  EXPECT_EQ(get_query_value("psk=%0D%0A", "psk", value), value_refused);
  EXPECT_STREQ(value.data(), "");
  EXPECT_EQ(get_query_value("psk=" + std::string(value_size, 'x'), "psk", value), value_refused);
}

}  // namespace
}  // namespace tunnelform
