/*
 * Checks form_field's lookup and percent-decoding of one field in a urlencoded form, its three
 * outcomes, and how it handles a buffer too small for the value.
 */
#include "form_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace gatewayform {
namespace {

struct FieldCase {
  const char* form;
  const char* name;
  FieldRead read;
  const char* value;
};

TEST(FormField, DecodesTheValueOfTheFieldNamedExactly) {
  // + becomes a space and %2C a comma, while a cut-short or non-hex escape stays as written. The
  // first of repeated names wins. Names match whole, never as a suffix or inside a value. A
  // decoded NUL makes the field unusable.
  const FieldCase cases[] = {
      {"host=gw.example.net&port=4001", "port", FieldRead::found, "4001"},
      {"host=a+b%2Cc", "host", FieldRead::found, "a b,c"},
      {"host=%22x%22", "host", FieldRead::found, "\"x\""},
      {"host=100%25", "host", FieldRead::found, "100%"},
      {"host=ab%2", "host", FieldRead::found, "ab%2"},
      {"host=%zz", "host", FieldRead::found, "%zz"},
      {"host=", "host", FieldRead::found, ""},
      {"host", "host", FieldRead::found, ""},
      {"port=1&port=2", "port", FieldRead::found, "1"},
      {"udp_src_port=7&port=9", "port", FieldRead::found, "9"},
      {"xport=7", "port", FieldRead::missing, ""},
      {"host=port=7", "port", FieldRead::missing, ""},
      {"", "port", FieldRead::missing, ""},
      {"host=a%00b", "host", FieldRead::unusable, ""},
  };
  for (const FieldCase& c : cases) {
    std::array<char, 16> out{};
    EXPECT_EQ(form_field(c.form, c.name, out), c.read) << c.form;
    if (c.read == FieldRead::found) {
      EXPECT_EQ(std::string(out.data()), c.value) << c.form;
    }
  }
}

TEST(FormField, AValueTooLongForTheBufferIsUnusableNotCut) {
  // Four bytes hold three characters and the terminator, so four digits, plain or escaped, are
  // refused rather than cut.
  std::array<char, 4> out{};
  EXPECT_EQ(form_field("port=123", "port", out), FieldRead::found);
  EXPECT_EQ(form_field("port=1234", "port", out), FieldRead::unusable);
  EXPECT_EQ(form_field("port=1%32%33%34", "port", out), FieldRead::unusable);
}

}  // namespace
}  // namespace gatewayform
