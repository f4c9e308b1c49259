// The write side: where ini_puts puts a key, what it leaves alone, which
// values read back exactly, what it refuses, and the mode of the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ini_fixture.h"

namespace {

struct EditCase {
  const char* name;
  std::string before;
  std::string after;  // after storing IPsec psk=new
};

class IniEditTest : public IniFileTest, public ::testing::WithParamInterface<EditCase> {};

// Each row checks the exact bytes and the value read back, and that no new file was left beside
// the INI file.
TEST_P(IniEditTest, StoresKeyAndKeepsTheRest) {
  write_file(GetParam().before);
  ASSERT_EQ(ini_puts("IPsec", "psk", "new", path_.c_str()), 1);
  EXPECT_EQ(read_file(), GetParam().after);
  EXPECT_EQ(get("IPsec", "psk"), "new");
  EXPECT_EQ(stray_files(), "");
}

// A replaced line is rewritten as psk=new with no blanks or quotes but keeps its own line end,
// even after a 20000-byte value, and only the first of two psk lines changes. A new key goes after
// the last entry of the section's first appearance, ahead of blank and comment lines, and takes
// CRLF when the file uses it. ";psk" is a comment, so the key is added beside it. A new section
// goes at the end, and neither a psk outside any section nor an [ipsec] header counts.
INSTANTIATE_TEST_SUITE_P(
    Table, IniEditTest,
    ::testing::Values(
        EditCase{"Replace", "[IPsec]\npsk=old\nrip=1\n", "[IPsec]\npsk=new\nrip=1\n"},
        EditCase{"ReplaceCrlf", "[IPsec]\r\npsk=old\r\nrip=1\r\n",
                 "[IPsec]\r\npsk=new\r\nrip=1\r\n"},
        EditCase{"ReplaceSpaced", "[IPsec]\n  psk \t= old \n", "[IPsec]\npsk=new\n"},
        EditCase{"ReplaceQuoted", "[IPsec]\npsk=\" old \"\n", "[IPsec]\npsk=new\n"},
        EditCase{"ReplaceLongValue", "[IPsec]\npsk=" + std::string(20000, 'o') + "\nrip=1\n",
                 "[IPsec]\npsk=new\nrip=1\n"},
        EditCase{"ReplaceFirstOfTwo", "[IPsec]\npsk=a\npsk=b\n", "[IPsec]\npsk=new\npsk=b\n"},
        EditCase{"ReplaceLastLineWithoutLineEnd", "[IPsec]\npsk=old", "[IPsec]\npsk=new"},
        EditCase{"ReplaceInSecondAppearance", "[IPsec]\nrip=1\n[WAN]\n[IPsec]\npsk=old\n",
                 "[IPsec]\nrip=1\n[WAN]\n[IPsec]\npsk=new\n"},
        EditCase{"ReplaceNotInOtherSection", "[Other]\npsk=x\n[IPsec]\npsk=old\n",
                 "[Other]\npsk=x\n[IPsec]\npsk=new\n"},
        EditCase{"AddKeyAfterLastEntry", "[IPsec]\nrip=1\n\n; next\n[WAN]\nmode=3G\n",
                 "[IPsec]\nrip=1\npsk=new\n\n; next\n[WAN]\nmode=3G\n"},
        EditCase{"AddKeyToEmptySection", "[IPsec]\n[WAN]\n", "[IPsec]\npsk=new\n[WAN]\n"},
        EditCase{"AddKeyCrlf", "[IPsec]\r\nrip=1\r\n[WAN]\r\n",
                 "[IPsec]\r\nrip=1\r\npsk=new\r\n[WAN]\r\n"},
        EditCase{"AddKeyAfterLineWithoutLineEnd", "[IPsec]\nrip=1", "[IPsec]\nrip=1\npsk=new\n"},
        EditCase{"AddKeyToFirstAppearance", "[IPsec]\nrip=1\n[WAN]\n[IPsec]\naggrm=0\n",
                 "[IPsec]\nrip=1\npsk=new\n[WAN]\n[IPsec]\naggrm=0\n"},
        EditCase{"AddKeyBesideCommentedOne", "[IPsec]\n;psk=old\n", "[IPsec]\npsk=new\n;psk=old\n"},
        EditCase{"AddSection", "[WAN]\nmode=3G\n", "[WAN]\nmode=3G\n[IPsec]\npsk=new\n"},
        EditCase{"AddSectionCrlf", "[WAN]\r\nmode=3G\r\n",
                 "[WAN]\r\nmode=3G\r\n[IPsec]\r\npsk=new\r\n"},
        EditCase{"AddSectionAfterLineWithoutLineEnd", "[WAN]\nmode=3G",
                 "[WAN]\nmode=3G\n[IPsec]\npsk=new\n"},
        // A CR ending the last line belongs to its value; closing the line
        // with a lone LF would turn it into a CRLF line end and lose it.
        EditCase{"AddSectionAfterLastLineEndingInCr", "[A]\nk=abc\r",
                 "[A]\nk=abc\r\r\n[IPsec]\npsk=new\n"},
        EditCase{"AddKeyAfterLastLineEndingInCr", "[IPsec]\nk=abc\r",
                 "[IPsec]\nk=abc\r\r\npsk=new\n"},
        EditCase{"AddSectionToEmptyFile", "", "[IPsec]\npsk=new\n"},
        EditCase{"AddSectionNotTheKeyOutside", "psk=top\n", "psk=top\n[IPsec]\npsk=new\n"},
        EditCase{"AddSectionNamesAreExact", "[ipsec]\npsk=old\n",
                 "[ipsec]\npsk=old\n[IPsec]\npsk=new\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// Every line the store does not touch stays byte for byte: line ends, blanks,
// comments, odd bytes, a line longer than any buffer, a last line without LF.
TEST_F(IniFileTest, UntouchedLinesStayByteForByte) {
  using namespace std::string_literals;
  // The head holds what a rewrite could disturb: a byte-order mark, mixed line ends, a blank-only
  // line, text after a header, a spaced key, a 30000-byte comment, a NUL byte (the s suffix keeps
  // it in the string), stray high bytes and a CR before a CRLF.
  const std::string head = "\xef\xbb\xbf; written by hand\r\n"s +
                           "\n"
                           "   \t\n"
                           "[WAN]  ; trailing text\r\n"
                           "  mode  =  3G  \r\n"
                           "# " +
                           std::string(30000, '#') + "\n" +
                           "raw line with a \0 byte and \xff\xfe\r\r\n"s +
                           "[IPsec]\n"
                           "rip = 10.0.0.1\t\n";
  // The tail follows the psk line: a blank line, a record section and a 10000-byte last line with
  // no line end.
  const std::string tail =
      "\n"
      "[Serial]\n"
      "\"0\",\"115200\",\"8\",\"0\",\"1\",\"0\",\"0\",\"1\",\"0.0.0.0\",\"60000\"\n"
      "[Last]\n"
      "key=" +
      std::string(10000, 'v') + " no line end";
  write_file(head + "psk=old\r\n" + tail);
  ASSERT_EQ(ini_puts("IPsec", "psk", "new", path_.c_str()), 1);
  // psk changes in place and keeps its CRLF.
  EXPECT_EQ(read_file(), head + "psk=new\r\n" + tail);
  ASSERT_EQ(ini_puts("IPsec", "pfs", "on", path_.c_str()), 1);
  // The new pfs line comes right after psk and before the blank line, and it ends in CRLF although
  // the rip line ends in LF alone.
  EXPECT_EQ(read_file(), head + "psk=new\r\npfs=on\r\n" + tail);
  ASSERT_EQ(ini_puts("Debug", "serial", "1", path_.c_str()), 1);
  // A new section at the end first closes the unterminated last line with CRLF, then uses CRLF for
  // its own two lines.
  EXPECT_EQ(read_file(), head + "psk=new\r\npfs=on\r\n" + tail + "\r\n[Debug]\r\nserial=1\r\n");
}

// After a successful store the reader gets exactly that value back and every
// other key keeps its own.
TEST_F(IniFileTest, OddValuesReadBackExactly) {
  // Each value is one the reader's rules could alter: blanks at either end, quotes at either end
  // or alone, '=' inside, a leading ';' or '#', a header, high bytes, vertical tab and form feed,
  // and a 5000-byte value ending in a blank. Each must come back unchanged.
  const std::vector<std::string> values = {"",
                                           " ",
                                           "  lead",
                                           "trail  ",
                                           "\tboth\t",
                                           "\"q\"",
                                           "\"",
                                           "\"\"",
                                           "\" \"",
                                           "\"open",
                                           "close\"",
                                           "x=y=z",
                                           "=",
                                           "a&b%26c%22%27",
                                           "; not a comment",
                                           "# nor",
                                           "[Section]",
                                           "in \"mid\" dle",
                                           "\xc3\xa4\xe2\x82\xac\xff\x80\x01",
                                           "\v\f",
                                           std::string(5000, 'L') + " "};
  // The other keys in both sections let the loop see whether a store disturbs its neighbours.
  write_file("[IPsec]\nbefore=1\n[WAN]\nmode=3G\n");
  for (const std::string& value : values) {
    SCOPED_TRACE("value \"" + value.substr(0, 40) + "\"");
    ASSERT_EQ(ini_puts("IPsec", "psk", value.c_str(), path_.c_str()), 1);
    // A second key, one with an inner blank, gets the same value. Each round overwrites the values
    // of the round before.
    ASSERT_EQ(ini_puts("IPsec", "odd key", value.c_str(), path_.c_str()), 1);
    EXPECT_EQ(get("IPsec", "psk"), value);
    EXPECT_EQ(get("IPsec", "odd key"), value);
    EXPECT_EQ(get("IPsec", "before"), "1");
    EXPECT_EQ(get("WAN", "mode"), "3G");
  }
}

// The stores must accept section names with blanks at the ends, '[', ';' or '=', and key names
// with inner blanks, ']', a quote, ';#' or UTF-8. Each key's value is its section's name, so a
// read that found the key in the wrong section would show it.
TEST_F(IniFileTest, OddNamesReadBackExactly) {
  struct Name {
    const char* section;
    const char* key;
  };
  const std::vector<Name> names = {
      {" padded section ", "k"}, {"[nested", "k"}, {";s", "k"},      {"a=b", "k"},
      {"S", "inner  blanks"},    {"S", "x]"},      {"S", "quote\""}, {"S", "k;#"},
      {"S", "\xc3\xa4"}};
  for (const Name& name : names) {
    SCOPED_TRACE(std::string("[") + name.section + "] " + name.key);
    ASSERT_EQ(ini_puts(name.section, name.key, name.section, path_.c_str()), 1);
  }
  // All names are stored before any is read, so a later store that damaged an earlier entry also
  // shows up.
  for (const Name& name : names) {
    SCOPED_TRACE(std::string("[") + name.section + "] " + name.key);
    EXPECT_EQ(get(name.section, name.key), name.section);
  }
}

struct Refused {
  const char* name;
  const char* section;
  const char* key;
  const char* value;
};

class IniRefuseTest : public IniFileTest, public ::testing::WithParamInterface<Refused> {};

// Refused stores change nothing: the file stays byte for byte, no file appears
// where there was none, and no new file is left beside it.
TEST_P(IniRefuseTest, LeavesFileUnchanged) {
  // The first call runs with no file, and the refusal must not create one. The second runs against
  // a file with CRLF and LF lines and no final line end.
  const Refused& c = GetParam();
  ASSERT_EQ(ini_puts(c.section, c.key, c.value, path_.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path_));
  const std::string before = "[IPsec]\r\npsk=old\r\n[WAN]\nmode=3G";
  write_file(before);
  ASSERT_EQ(ini_puts(c.section, c.key, c.value, path_.c_str()), 0);
  EXPECT_EQ(read_file(), before);
  EXPECT_EQ(stray_files(), "");
}

// A CR or LF in any name or value is refused, since it would start a line of its own, such as a
// forged header or key. Also refused are a ']' in the section, empty names, a key with '=', a key
// starting with '[', ';' or '#', blanks at a key's ends, a null section, and removals that name a
// bad key or section.
INSTANTIATE_TEST_SUITE_P(
    Table, IniRefuseTest,
    ::testing::Values(
        Refused{"ValueLf", "IPsec", "psk", "x\n[WAN]\nmode=forged"},
        Refused{"ValueCr", "IPsec", "psk", "x\rmode=forged"},
        Refused{"ValueCrlf", "IPsec", "psk", "x\r\n"}, Refused{"KeyLf", "IPsec", "psk\nmode", "x"},
        Refused{"KeyCr", "IPsec", "psk\r", "x"}, Refused{"SectionLf", "IPsec\n[WAN", "psk", "x"},
        Refused{"SectionCr", "IPsec\r", "psk", "x"},
        Refused{"SectionBracket", "IPsec]x", "psk", "x"}, Refused{"SectionEmpty", "", "psk", "x"},
        Refused{"KeyEmpty", "IPsec", "", "x"}, Refused{"KeyEquals", "IPsec", "psk=x", "x"},
        Refused{"KeyHeader", "IPsec", "[WAN]", "x"}, Refused{"KeySemicolon", "IPsec", ";psk", "x"},
        Refused{"KeyHash", "IPsec", "#psk", "x"}, Refused{"KeyLeadingBlank", "IPsec", " psk", "x"},
        Refused{"KeyTrailingTab", "IPsec", "psk\t", "x"}, Refused{"NoSection", nullptr, "psk", "x"},
        Refused{"NoSectionNoKey", nullptr, nullptr, nullptr},
        Refused{"RemoveBadKey", "IPsec", "psk=", nullptr},
        Refused{"RemoveBadSection", "IPsec]", nullptr, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// A batch replaces the keys the section has where they are, adds the others
// after its last entry in the order given, or adds the section with them.
TEST_F(IniFileTest, BatchStoresEveryKeyInOneUpdate) {
  // " s p " has blanks at both ends, so the expected files store it in quotes.
  const std::array<const char*, 3> keys = {"pfs", "psk", "rip"};
  const std::array<const char*, 3> values = {"1", " s p ", "10.0.0.1"};
  struct Case {
    const char* before;  // nullptr: no file
    const char* after;
  };
  // With no file, the section is made with the keys in the order given. When psk exists, it is
  // replaced in place and pfs and rip follow it, ahead of ";c" and with CRLF. When rip and pfs
  // exist, both change in place, pfs's missing line end becomes LF, and psk follows it. Without
  // [IPsec], the section is added at the end.
  const Case cases[] = {
      {nullptr, "[IPsec]\npfs=1\npsk=\" s p \"\nrip=10.0.0.1\n"},
      {"[IPsec]\r\npsk=old\r\n;c\r\n[WAN]\r\nmode=1",
       "[IPsec]\r\npsk=\" s p \"\r\npfs=1\r\nrip=10.0.0.1\r\n;c\r\n[WAN]\r\nmode=1"},
      {"[IPsec]\nrip=old\npfs=0", "[IPsec]\nrip=10.0.0.1\npfs=1\npsk=\" s p \"\n"},
      {"[WAN]\nmode=1", "[WAN]\nmode=1\n[IPsec]\npfs=1\npsk=\" s p \"\nrip=10.0.0.1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before != nullptr ? c.before : "(no file)");
    // Each case starts from its own file, or from none.
    std::filesystem::remove(path_);
    if (c.before != nullptr) {
      write_file(c.before);
    }
    ASSERT_EQ(ini_putkeys("IPsec", keys.data(), values.data(), 3, path_.c_str()), 1);
    EXPECT_EQ(read_file(), c.after);
  }
}

// One bad pair refuses the whole batch: the file stays byte for byte.
TEST_F(IniFileTest, BatchWithARefusedPairStoresNothing) {
  const std::string before = "[IPsec]\npsk=old\n";
  write_file(before);
  struct Case {
    std::array<const char*, 3> keys;
    std::array<const char*, 3> values;
    int count;
  };
  // The rows are a value with LF, rip given twice, a key with '=', a null key, a null value and a
  // count of 0.
  const Case cases[] = {
      {{"rip", "psk", "pfs"}, {"1", "x\n[WAN]", "1"}, 3},
      {{"rip", "psk", "rip"}, {"1", "2", "3"}, 3},
      {{"rip", "p=k", "pfs"}, {"1", "2", "3"}, 3},
      {{"rip", nullptr, "pfs"}, {"1", "2", "3"}, 3},
      {{"rip", "psk", "pfs"}, {"1", nullptr, "3"}, 3},
      {{"rip", "psk", "pfs"}, {"1", "2", "3"}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini_putkeys("IPsec", c.keys.data(), c.values.data(), c.count, path_.c_str()), 0);
    EXPECT_EQ(read_file(), before);
  }
  // The arrays hold one entry, so a count of 65 must be refused before any entry past the first is
  // read. A null section or a null key array is refused too.
  const std::array<const char*, 1> one = {"x"};
  EXPECT_EQ(ini_putkeys("IPsec", one.data(), one.data(), 65, path_.c_str()), 0);
  EXPECT_EQ(ini_putkeys(nullptr, one.data(), one.data(), 1, path_.c_str()), 0);
  EXPECT_EQ(ini_putkeys("IPsec", nullptr, one.data(), 1, path_.c_str()), 0);
  EXPECT_EQ(read_file(), before);
  EXPECT_EQ(stray_files(), "");
}

// A path whose folder is missing, a folder, a path ending in '/' and a null path are all refused,
// and nothing is left in the test folder.
TEST_F(IniFileTest, RefusesPathsItCannotReplace) {
  EXPECT_EQ(ini_puts("IPsec", "psk", "x", (dir_ / "missing" / "nvram.ini").c_str()), 0);
  EXPECT_EQ(ini_puts("IPsec", "psk", "x", dir_.c_str()), 0);
  EXPECT_EQ(ini_puts("IPsec", "psk", "x", (dir_.string() + "/").c_str()), 0);
  EXPECT_EQ(ini_puts("IPsec", "psk", "x", nullptr), 0);
  EXPECT_EQ(stray_files(), "");
}

// Returns the permission bits with setuid, setgid and sticky included. A failed stat fails the
// test and gives 0.
mode_t mode_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// The file holds a pre-shared key: a new one is 0600 whatever the umask, and
// an existing one keeps its owner's bits but loses group's and others'.
TEST_F(IniFileTest, NewFileIs0600AndGroupAndOthersLoseAccess) {
  // Umask 0 would leave the group and other bits, and 0277 would strip the owner's write bit. Each
  // must still give 0600.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove(path_);
    const mode_t old_mask = ::umask(mask);
    const int stored = ini_puts("IPsec", "psk", "secret", path_.c_str());
    ::umask(old_mask);
    ASSERT_EQ(stored, 1);
    EXPECT_EQ(mode_of(path_), 0600u);
    EXPECT_EQ(read_file(), "[IPsec]\npsk=secret\n");
  }
  // Owner bits stay and group and other bits go: 0644 and 0604 become 0600, a read-only 0400 stays
  // 0400 and the store still succeeds, and 0700 keeps its execute bit.
  const std::pair<mode_t, mode_t> cases[] = {{0644, 0600}, {0640, 0600}, {0666, 0600},
                                             {0604, 0600}, {0400, 0400}, {0700, 0700}};
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    ASSERT_EQ(::chmod(path_.c_str(), before), 0);
    // Umask 0, so any bits cleared come from the store and not from the umask.
    const mode_t old_mask = ::umask(0);
    const int stored = ini_puts("IPsec", "psk", "other", path_.c_str());
    ::umask(old_mask);
    ASSERT_EQ(stored, 1);
    EXPECT_EQ(mode_of(path_), after);
  }
}

// A relative path names a file in the working folder.
TEST_F(IniFileTest, RelativePath) {
  // The working folder is put back before any assertion, so a failure does not leave later tests
  // running inside the test folder that TearDown removes.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const int stored = ini_puts("IPsec", "psk", "x", "nvram.ini");
  std::filesystem::current_path(previous);
  ASSERT_EQ(stored, 1);
  EXPECT_EQ(get("IPsec", "psk"), "x");
  EXPECT_EQ(stray_files(), "");
}

}  // namespace
