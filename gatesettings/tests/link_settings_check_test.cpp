// gateconf check, show and set for the "[Link]" section: each refused value
// with its reason, range and the default sergate keeps; unknown keys; a set
// that writes every key named or none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link_check.h"
#include "link_set.h"
#include "settings_check.h"
#include "settings_text.h"

namespace {

using gatesettings::Findings;
using gatesettings::SettingsText;

// A settings file in a fresh folder, read back as gateconf reads it.
class LinkFile : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so pattern names the new folder afterwards; each test
  // gets its own empty folder.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "linkcheck-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    file_ = folder_ / "nvram.ini";
  }
  // Removes the folder with every file the test wrote.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Truncates and rewrites the one file, so each case in a loop starts from its own text.
  void write(const std::string& text) const { std::ofstream(file_) << text; }
  [[nodiscard]] std::string contents() const {
    std::ostringstream text;
    text << std::ifstream(file_).rdbuf();
    return text.str();
  }
  // Takes the whole path gateconf takes, reading the file and then checking [Link], and turns each
  // finding into a string to compare.
  [[nodiscard]] std::vector<std::string> findings() const {
    SettingsText text;
    gatesettings::read_settings(file_.c_str(), text);
    Findings found;
    gatesettings::check_link(text, found);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < found.count(); ++i) {
      lines.emplace_back(found[i].view());
    }
    return lines;
  }

  std::filesystem::path folder_;
  std::filesystem::path file_;
};

TEST_F(LinkFile, CheckNamesEachValueSergateRefuses) {
  struct Case {
    const char* section;
    std::vector<std::string> findings;
  };
  // The first two cases expect nothing: no [Link] at all, and values at their edges ("auto", 0,
  // 60000). A key in other letter case is reported as unknown, while the comment line and
  // udp_first_datagram=0 pass.
  const Case cases[] = {
      {"", {}},
      {"[Link]\npacket_end_ms=auto\nidle_timeout_s=0\nhalf_close_grace_ms=60000\n", {}},
      {"[Link]\npacket_end_ms=fast\n",
       {"[Link] packet_end_ms \"fast\": not a whole number (1 to 60000, or auto); sergate keeps "
        "the default 100"}},
      {"[Link]\npacket_size=4000\nidle_counts_sent=yes\n",
       {"[Link] packet_size \"4000\": out of range (1 to 3840); sergate keeps the default 1400",
        "[Link] idle_counts_sent \"yes\": not 0 or 1 (0 or 1); sergate keeps the default 0"}},
      {"[Link]\n; a comment\nPacket_End_Ms=5\nudp_first_datagram=0\n",
       {"[Link] \"Packet_End_Ms\": not a key sergate reads; it is ignored (keys are lower case, "
        "e.g. packet_end_ms)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    // Each case follows the same Serial record, so [Link] is never the file's first section.
    write(std::string("[Serial]\n\"0\",\"9600\",\"8\",\"0\",\"1\",\"0\",\"0\",\"1\",\"0.0.0.0\","
                      "\"60000\"\n") +
          c.section);
    EXPECT_EQ(findings(), c.findings);
  }
}

TEST_F(LinkFile, ReadLinkGivesTheValuesSergateRunsWith) {
  // packet_size=junk is refused, so the result keeps its default; only the two accepted values
  // differ from a default LinkSettings.
  write("[Link]\npacket_end_ms=auto\npacket_size=junk\nhalf_close_grace_ms=3000\n");
  SettingsText text;
  gatesettings::read_settings(file_.c_str(), text);
  LinkSettings expected;
  expected.packet_end_auto = true;
  expected.grace_ms = 3000;
  EXPECT_EQ(gatesettings::read_link(text), expected);
}

// Also checks that compose_link's result agrees with whether it reported anything.
std::vector<std::string> problems_of(const std::vector<const char*>& words,
                                     gatesettings::LinkChange& change) {
  Findings problems;
  const bool ok = gatesettings::compose_link(words, change, problems);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < problems.count(); ++i) {
    lines.emplace_back(problems[i].view());
  }
  EXPECT_EQ(ok, lines.empty());
  return lines;
}

// The repeated key keeps its last value, 2500, so the change holds two keys, and "03000" is not
// refused. The keys are appended after the existing packet_size, and the Serial record stays byte
// for byte.
TEST_F(LinkFile, SetWritesEveryKeyNamedOrNone) {
  write(
      "[Serial]\n\"0\",\"115200\",\"8\",\"0\",\"1\",\"0\",\"0\",\"1\",\"0.0.0.0\",\"60000\"\n"
      "[Link]\npacket_size=100\n");
  gatesettings::LinkChange change;
  EXPECT_EQ(
      problems_of({"packet_end_ms=auto", "half_close_grace_ms=03000", "half_close_grace_ms=2500"},
                  change),
      std::vector<std::string>{});
  ASSERT_EQ(change.count, 2U);
  const gatesettings::LinkWriteResult written =
      gatesettings::write_link_change(file_.c_str(), change);
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_EQ(contents(),
            "[Serial]\n\"0\",\"115200\",\"8\",\"0\",\"1\",\"0\",\"0\",\"1\",\"0.0.0.0\",\"60000\"\n"
            "[Link]\npacket_size=100\npacket_end_ms=auto\nhalf_close_grace_ms=2500\n");
  EXPECT_EQ(findings(), std::vector<std::string>{});

  // The second set is refused and is not written, so the file must stay as it was.
  const std::string before = contents();
  // Every bad word is reported in word order, not just the first: a range error, an unknown name
  // with the list of known ones, and a word without "=".
  EXPECT_EQ(problems_of({"packet_end_ms=0", "grace=5", "idle_timeout_s"}, change),
            (std::vector<std::string>{
                "link: packet_end_ms \"0\": out of range (1 to 60000, or auto)",
                "link: \"grace\" is not a name of [Link]: packet_end_ms, packet_size, "
                "idle_timeout_s, idle_counts_sent, half_close_grace_ms, udp_first_datagram",
                "link: \"idle_timeout_s\" is not name=value"}));
  EXPECT_EQ(contents(), before);
}

}  // namespace
