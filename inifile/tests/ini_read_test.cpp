// The read side on hand-written files: how keys, values, sections and bodies
// are found, trimmed, unquoted and cut to the caller's buffer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ini_fixture.h"

namespace {

// Each line tries one rule: a key before any header belongs to no section; the [Serial] line has
// no '=' and so is no key; [WAN] appears twice, and [wan] is a section of its own; the IPsec
// header has leading blanks and text after ']'; psk ends in CRLF; "[Broken" lacks ']', so it opens
// no section yet still ends the IPsec body; the last line has no line end.
const std::string kSettings =
    "; device settings\n"
    "top=outside any section\n"
    "[Serial]\n"
    "\"0\",\"115200\",\"8\",\"0\",\"1\",\"0\",\"0\",\"1\",\"0.0.0.0\",\"60000\"\n"
    "\n"
    "[WAN]\n"
    "mode = 3G\n"
    "  spaced key \t=  value with blanks \t\n"
    "quoted=\" padded \"\n"
    "half=\"open\n"
    "empty=\n"
    "blank_only=   \n"
    "eq=a=b=c\n"
    "dup=first\n"
    "dup=second\n"
    "#hash=comment\n"
    "  ;semi=comment\n"
    "[wan]\n"
    "mode=lower case section\n"
    "  [IPsec] trailing text\n"
    "psk=s3cr3t\r\n"
    "odd=;#&%\xc3\xa4\xff\n"
    "[Broken\n"
    "lost=in broken header\n"
    "[WAN]\n"
    "late=from second WAN\n"
    "dup=third\n"
    "last=no line end";

// value is nullopt where get must see the key reported missing, that is, where ini_readvalue
// returns a negative length.
struct ValueCase {
  const char* section;
  const char* key;
  std::optional<std::string> value;
};

class IniReadTest : public IniFileTest, public ::testing::WithParamInterface<ValueCase> {};

// Every row writes the file again, so no row depends on another.
TEST_P(IniReadTest, FindsValue) {
  write_file(kSettings);
  const ValueCase& c = GetParam();
  EXPECT_EQ(get(c.section, c.key), c.value);
}

// The rows show the trimming rules. "mode = 3G" gives "3G", with blanks cut on both sides of '='.
// The quotes around " padded " go and the blanks inside them stay. A lone opening quote stays. eq
// splits at the first '=' only. Of the two dup lines in the first [WAN], the first wins, and so
// does it over the dup in the later [WAN].
INSTANTIATE_TEST_SUITE_P(
    Table, IniReadTest,
    ::testing::Values(
        ValueCase{"WAN", "mode", "3G"}, ValueCase{"WAN", "spaced key", "value with blanks"},
        ValueCase{"WAN", "quoted", " padded "}, ValueCase{"WAN", "half", "\"open"},
        ValueCase{"WAN", "empty", ""}, ValueCase{"WAN", "blank_only", ""},
        ValueCase{"WAN", "eq", "a=b=c"}, ValueCase{"WAN", "dup", "first"},
        ValueCase{"WAN", "late", "from second WAN"}, ValueCase{"wan", "mode", "lower case section"},
        ValueCase{"IPsec", "psk", "s3cr3t"}, ValueCase{"IPsec", "odd", ";#&%\xc3\xa4\xff"},
        ValueCase{"WAN", "last", "no line end"},
        // not keys: comments, a record line, outside every section
        ValueCase{"WAN", "#hash", std::nullopt}, ValueCase{"WAN", ";semi", std::nullopt},
        ValueCase{"Serial", "\"0\",\"115200\"", std::nullopt}, ValueCase{"", "top", std::nullopt},
        ValueCase{"Broken", "lost", std::nullopt},
        // names compare exactly
        ValueCase{"WAN", "Mode", std::nullopt}, ValueCase{"WAN", "mode ", std::nullopt},
        ValueCase{"WAN ", "mode", std::nullopt}, ValueCase{"WAN", "spaced  key", std::nullopt},
        ValueCase{"WAN", "missing", std::nullopt}, ValueCase{"Missing", "mode", std::nullopt}));

// The last line has no line end: its value is still whole.
TEST_F(IniFileTest, ValueOnLastLineWithoutLineEnd) {
  write_file("[WAN]\nmode=3G");
  EXPECT_EQ(get("WAN", "mode"), "3G");
}

// The size counts the NUL, so 6 fits "value" whole, 4 gives "val" and 1 gives an empty string.
// Quotes go before the cut, so size 4 on "abcdef" gives "abc", not a quote and two letters.
TEST_F(IniFileTest, ValueIsCutToTheBuffer) {
  write_file("[WAN]\nmode = value \nquoted=\"abcdef\"\n");
  EXPECT_EQ(get("WAN", "mode", 6), "value");
  EXPECT_EQ(get("WAN", "mode", 4), "val");
  EXPECT_EQ(get("WAN", "mode", 1), "");
  EXPECT_EQ(get("WAN", "quoted", 7), "abcdef");
  EXPECT_EQ(get("WAN", "quoted", 4), "abc");
}

// A missing file still empties the buffer. With the file present, a zero size, a null buffer, a
// null section, a null path or a folder given as the path each give -1.
TEST_F(IniFileTest, MissingFileOrBadArgumentsGiveMinusOne) {
  char buf[16] = "unchanged";
  EXPECT_EQ(ini_readvalue("WAN", "mode", buf, sizeof buf, path_.c_str()), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ini_readsection("WAN", buf, sizeof buf, path_.c_str()), -1);
  write_file("[WAN]\nmode=3G\n");
  EXPECT_EQ(ini_readvalue("WAN", "mode", buf, 0, path_.c_str()), -1);
  EXPECT_EQ(ini_readvalue("WAN", "mode", nullptr, 16, path_.c_str()), -1);
  EXPECT_EQ(ini_readvalue(nullptr, "mode", buf, sizeof buf, path_.c_str()), -1);
  EXPECT_EQ(ini_readvalue("WAN", "mode", buf, sizeof buf, nullptr), -1);
  EXPECT_EQ(ini_readsection("WAN", buf, sizeof buf, dir_.c_str()), -1);
}

// Lines are trimmed at their ends only, so "spaced key \t=" keeps its inner blanks, and they are
// joined with LF and no final LF. [wan] is not part of WAN, and a header without ']' is no
// section.
TEST_F(IniFileTest, SectionBodyIsItsTrimmedLines) {
  write_file(kSettings);
  EXPECT_EQ(section("Serial"),
            "\"0\",\"115200\",\"8\",\"0\",\"1\",\"0\",\"0\",\"1\",\"0.0.0.0\",\"60000\"");
  // Both appearances of the section, comments and blank lines left out.
  EXPECT_EQ(section("WAN"),
            "mode = 3G\nspaced key \t=  value with blanks\nquoted=\" padded \"\nhalf=\"open\n"
            "empty=\nblank_only=\neq=a=b=c\ndup=first\ndup=second\n"
            "late=from second WAN\ndup=third\nlast=no line end");
  EXPECT_EQ(section("IPsec"), "psk=s3cr3t\nodd=;#&%\xc3\xa4\xff");
  EXPECT_EQ(section("Missing"), std::nullopt);
  EXPECT_EQ(section("Broken"), std::nullopt);
}

// A section with nothing but blanks and comments gives an empty body, not nullopt.
TEST_F(IniFileTest, SectionBodyKeepsInnerBlanksAndDropsCrlf) {
  write_file("[T]\r\n\t a\tb  c \t\r\n\r\n  d\r\n[Empty]\r\n\r\n; only a comment\r\n");
  EXPECT_EQ(section("T"), "a\tb  c\nd");
  EXPECT_EQ(section("Empty"), "");
}

// Size 16 leaves 15 bytes: the 12-byte trimmed record, its LF and "ne".
TEST_F(IniFileTest, SectionBodyIsCutToTheBuffer) {
  write_file("[Serial]\n  \"0\",\"115200\"  \n next \n");
  EXPECT_EQ(section("Serial", 10), "\"0\",\"1152");
  EXPECT_EQ(section("Serial", 16), "\"0\",\"115200\"\nne");
  EXPECT_EQ(section("Serial", 1), "");
}

}  // namespace
