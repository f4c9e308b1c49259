// The functions with the INI API's usual argument lists: defaults, sections by
// index, and removal through a null value or key.
#include <string>
#include <vector>

#include "ini_fixture.h"

namespace {

// ini_gets returns the length it wrote. A found empty value beats the default. A missing key or
// section, or a null section or key, gives the default, and a null default gives an empty string.
// The default is cut like a value, so size 3 turns "default" into "de".
TEST_F(IniFileTest, GetsFallsBackToTheDefaultAndCutsToFit) {
  write_file("[IPsec]\npsk=secret\nempty=\n");
  struct Case {
    const char* section;
    const char* key;
    const char* fallback;
    int size;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"IPsec", "psk", "dflt", 64, "secret"}, {"IPsec", "psk", "dflt", 4, "sec"},
      {"IPsec", "empty", "dflt", 64, ""},     {"IPsec", "none", "dflt", 64, "dflt"},
      {"Other", "psk", "dflt", 64, "dflt"},   {"IPsec", "none", "default", 3, "de"},
      {"IPsec", "none", nullptr, 64, ""},     {nullptr, "psk", "dflt", 64, "dflt"},
      {"IPsec", nullptr, "dflt", 64, "dflt"}, {"IPsec", "psk", "dflt", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key != nullptr ? c.key : "(null)") + " " + std::to_string(c.size));
    // Filled with 'X' so that a missing NUL would show in c_str().
    std::string buf(64, 'X');
    const int n = ini_gets(c.section, c.key, c.fallback, buf.data(), c.size, path_.c_str());
    EXPECT_EQ(buf.c_str(), std::string(c.expected));
    EXPECT_EQ(n, static_cast<int>(std::string(c.expected).size()));
  }
  // A missing file falls back to the default, 4 being its length. With no buffer or no room, 0
  // comes back.
  std::string buf(8, 'X');
  EXPECT_EQ(ini_gets("IPsec", "psk", "dflt", buf.data(), 8, (dir_ / "missing").c_str()), 4);
  EXPECT_EQ(buf.c_str(), std::string("dflt"));
  EXPECT_EQ(ini_gets("IPsec", "psk", "dflt", nullptr, 8, path_.c_str()), 0);
  EXPECT_EQ(ini_gets("IPsec", "psk", "dflt", buf.data(), 0, path_.c_str()), 0);
}

// Only well-formed headers count. The byte-order mark before [First] is skipped. "[Sec" lacks ']',
// and the header inside a comment and the empty "[]" are skipped. "[ Second ]x" counts, with its
// blanks kept and the text after ']' dropped. Indexes 3 and 4 are past the end and give an empty
// name.
TEST_F(IniFileTest, GetsectionNamesSectionsByIndex) {
  write_file("\xEF\xBB\xBF[First]\na=1\n[Sec\n ; [no]\n[]\n  [ Second ]x\nb=2\n[Third]\n");
  const std::vector<std::string> names = {"First", " Second ", "Third"};
  for (int i = 0; i < 5; ++i) {
    std::string buf(16, 'X');
    const int n = ini_getsection(i, buf.data(), 16, path_.c_str());
    const std::string expected = i < 3 ? names[static_cast<std::size_t>(i)] : "";
    EXPECT_EQ(buf.c_str(), expected) << i;
    EXPECT_EQ(n, static_cast<int>(expected.size())) << i;
  }
  std::string buf(16, 'X');
  // Size 4 leaves 3 characters of " Second ". A negative index, a missing file or a null buffer
  // each give 0.
  EXPECT_EQ(ini_getsection(1, buf.data(), 4, path_.c_str()), 3);
  EXPECT_EQ(buf.c_str(), std::string(" Se"));
  EXPECT_EQ(ini_getsection(-1, buf.data(), 16, path_.c_str()), 0);
  EXPECT_EQ(buf.c_str(), std::string(""));
  EXPECT_EQ(ini_getsection(0, buf.data(), 16, (dir_ / "missing").c_str()), 0);
  EXPECT_EQ(ini_getsection(0, nullptr, 16, path_.c_str()), 0);
}

struct RemovalCase {
  const char* name;
  const char* section;
  const char* key;  // nullptr: the whole section
  const char* before;
  const char* after;
};

class IniRemoveTest : public IniFileTest, public ::testing::WithParamInterface<RemovalCase> {};

// A null value removes the key, a null key the section; every other line stays
// byte for byte.
TEST_P(IniRemoveTest, RemovesExactlyThoseLines) {
  const RemovalCase& c = GetParam();
  write_file(c.before);
  ASSERT_EQ(ini_puts(c.section, c.key, nullptr, path_.c_str()), 1);
  EXPECT_EQ(read_file(), c.after);
  EXPECT_EQ(stray_files(), "");
}

// Removal takes the matching key lines in every appearance of the section, spaced ones too. Other
// lines keep their own line ends. A removed last line without LF leaves the line before it as it
// was. Removing a section takes its header and every line up to the next header, comments and
// blanks included. A byte-order mark in front of that header goes with it, but it stays when only
// a key goes.
INSTANTIATE_TEST_SUITE_P(
    Table, IniRemoveTest,
    ::testing::Values(RemovalCase{"Key", "IPsec", "psk",
                                  "[IPsec]\r\npsk=a\r\npfs=1\r\n[WAN]\npsk=b\n",
                                  "[IPsec]\r\npfs=1\r\n[WAN]\npsk=b\n"},
                      RemovalCase{"KeyTwiceAndInRepeatedSection", "IPsec", "psk",
                                  "[IPsec]\n psk = a\npsk=b\n[X]\n[IPsec]\npsk=c\nk=v",
                                  "[IPsec]\n[X]\n[IPsec]\nk=v"},
                      RemovalCase{"KeyLastLineWithoutLf", "IPsec", "psk", "[IPsec]\nk=v\npsk=a",
                                  "[IPsec]\nk=v\n"},
                      RemovalCase{"MissingKey", "IPsec", "psk", "[IPsec]\nk=v", "[IPsec]\nk=v"},
                      RemovalCase{"Section", "IPsec", nullptr,
                                  "; top\n[IPsec]\n;c\npsk=a\n\n[WAN]\nmode=3G\n",
                                  "; top\n[WAN]\nmode=3G\n"},
                      RemovalCase{"SectionRepeated", "IPsec", nullptr,
                                  "[IPsec]\na=1\n[WAN]\nm=1\n[IPsec]\nb=2", "[WAN]\nm=1\n"},
                      RemovalCase{"SectionAfterByteOrderMark", "IPsec", nullptr,
                                  "\xEF\xBB\xBF[IPsec]\na=1\n[WAN]\nm=1\n", "[WAN]\nm=1\n"},
                      RemovalCase{"KeyAfterByteOrderMark", "IPsec", "a",
                                  "\xEF\xBB\xBF[IPsec]\na=1\nb=2\n", "\xEF\xBB\xBF[IPsec]\nb=2\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// Removing a key or a section from a file that does not exist still returns 1.
TEST_F(IniFileTest, RemovingFromNoFileMakesNone) {
  EXPECT_EQ(ini_puts("IPsec", "psk", nullptr, path_.c_str()), 1);
  EXPECT_EQ(ini_puts("IPsec", nullptr, nullptr, path_.c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(stray_files(), "");
}

// An editor's byte-order mark before the first header keeps that section
// readable and writable, and stays in the file.
TEST_F(IniFileTest, ByteOrderMarkKeepsTheFirstSection) {
  // The mark stays in front of the header, and the added key goes after psk inside that section.
  write_file("\xEF\xBB\xBF[IPsec]\npsk=old\n");
  EXPECT_EQ(get("IPsec", "psk"), "old");
  EXPECT_EQ(section("IPsec"), "psk=old");
  ASSERT_EQ(ini_puts("IPsec", "psk", "new", path_.c_str()), 1);
  ASSERT_EQ(ini_puts("IPsec", "pfs", "1", path_.c_str()), 1);
  EXPECT_EQ(read_file(), "\xEF\xBB\xBF[IPsec]\npsk=new\npfs=1\n");
}

// A body cut to fit right after a line's end does not end in that LF.
TEST_F(IniFileTest, CutBodyNeverEndsInLineFeed) {
  // Size 5 leaves room for "abc\n", which must come back as "abc". Every size must still give a
  // prefix of "abc\ndef".
  write_file("[Serial]\nabc\ndef\n");
  for (int size = 1; size <= 9; ++size) {
    const std::optional<std::string> body = section("Serial", size);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, std::string("abc\ndef").substr(0, body->size())) << size;
    EXPECT_TRUE(body->empty() || body->back() != '\n') << size;
  }
}

}  // namespace
