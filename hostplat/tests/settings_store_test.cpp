/*
 * Runs doGetNvram and doGetNvramSection against an INI file written under a per-test device root.
 * The sample text mimics what the web interface writes. It has a comment, a section whose body is
 * a bare line of quoted values, padded and tab-indented keys, and an empty section. Each call
 * writes into a GuardedBuffer sized like the callers' 64- or 512-byte buffers. That shows both
 * truncation to 63 or 511 characters and any write past the end.
 */
#include <array>
#include <cstring>
#include <string>

#include "device_root.h"
#include "orlune.h"

namespace {

constexpr std::string_view settings = "/media/realroot/nvram.ini";

constexpr std::string_view device_settings =
    "; written by the web interface\n"
    "[Serial]\n"
    "\"0\",\"115200\",\"8\",\"0\",\"1\",\"0\",\"0\",\"1\",\"0.0.0.0\",\"60000\"\n"
    "\n"
    "[WAN]\n"
    "mode=1\n"
    "[Debug]\n"
    "serial=2\n"
    "[IPsec]\n"
    "  enable=1  \n"
    "\n"
    "\tpeer=10.0.0.1\n"
    "[Empty]\n";

// A caller's buffer: zero-filled as the callers do, with a guard area behind
// it that must stay untouched.
template <std::size_t Size>
struct GuardedBuffer {
  static constexpr std::size_t guard = 64;
  // Only the first Size bytes are zeroed. The 64 guard bytes behind them hold '#', and
  // guard_intact scans them after each call.
  GuardedBuffer() {
    bytes.fill('#');
    std::memset(bytes.data(), 0, Size);
  }
  char* data() { return bytes.data(); }
  [[nodiscard]] bool guard_intact() const {
    for (std::size_t i = Size; i < bytes.size(); ++i) {
      if (bytes[i] != '#') {
        return false;
      }
    }
    return true;
  }
  std::array<char, Size + guard> bytes{};
};

class SettingsStore : public DeviceRootTest {};

TEST_F(SettingsStore, ReadsValues) {
  write(settings, device_settings);
  struct Case {
    const char* section;
    const char* key;
    const char* value;  // nullptr: unreadable
  };
  // "Empty" exists as a section but has no keys, so it fails the same way an absent section does.
  const Case cases[] = {
      {"WAN", "mode", "1"},       {"Debug", "serial", "2"},    {"IPsec", "peer", "10.0.0.1"},
      {"WAN", "absent", nullptr}, {"Absent", "mode", nullptr}, {"Empty", "mode", nullptr},
      {"wan", "mode", nullptr},  // names compare exactly
  };
  for (const auto& c : cases) {
    GuardedBuffer<64> buf;
    const int result = doGetNvram(c.section, c.key, buf.data());
    if (c.value == nullptr) {
      EXPECT_LT(result, 0) << c.section << "/" << c.key;
      // A failed read must leave the buffer as the caller zeroed it, with no partial value.
      EXPECT_STREQ(buf.data(), "") << c.section << "/" << c.key;
    } else {
      EXPECT_EQ(result, static_cast<int>(std::strlen(c.value))) << c.section << "/" << c.key;
      EXPECT_STREQ(buf.data(), c.value) << c.section << "/" << c.key;
    }
    EXPECT_TRUE(buf.guard_intact());
  }
}

TEST_F(SettingsStore, MissingFileIsUnreadable) {
  GuardedBuffer<64> value;
  EXPECT_LT(doGetNvram("WAN", "mode", value.data()), 0);
  GuardedBuffer<512> section;
  EXPECT_LE(doGetNvramSection("Serial", section.data()), 0);
  EXPECT_STREQ(section.data(), "");
}

TEST_F(SettingsStore, LongValueIsCutToTheSmallestCallerBuffer) {
  const std::string long_value(200, 'v');
  write(settings, "[Debug]\nserial=" + long_value + "\n");
  GuardedBuffer<64> buf;
  // The 200-character value is cut to 63 characters plus the NUL. The return is the length
  // actually kept, not the stored length.
  EXPECT_EQ(doGetNvram("Debug", "serial", buf.data()), 63);
  EXPECT_EQ(std::string(buf.data()), long_value.substr(0, 63));
  EXPECT_TRUE(buf.guard_intact());
}

TEST_F(SettingsStore, SectionBodyIsTheTrimmedNonBlankLines) {
  write(settings, device_settings);
  struct Case {
    const char* section;
    const char* body;  // nullptr: no such section
  };
  // IPsec's leading and trailing blanks, its tab and its blank line all drop out. The body is two
  // trimmed lines joined by one newline, with no newline after the last.
  const Case cases[] = {
      {"Serial", R"("0","115200","8","0","1","0","0","1","0.0.0.0","60000")"},
      {"IPsec", "enable=1\npeer=10.0.0.1"},
      {"Absent", nullptr},
  };
  for (const auto& c : cases) {
    GuardedBuffer<512> buf;
    const int result = doGetNvramSection(c.section, buf.data());
    if (c.body == nullptr) {
      EXPECT_LE(result, 0) << c.section;
      EXPECT_STREQ(buf.data(), "") << c.section;
    } else {
      EXPECT_EQ(result, static_cast<int>(std::strlen(c.body))) << c.section;
      EXPECT_STREQ(buf.data(), c.body) << c.section;
    }
    EXPECT_TRUE(buf.guard_intact());
  }
  GuardedBuffer<512> empty;
  // A section with no lines yields 0 or less, like a missing section.
  EXPECT_LE(doGetNvramSection("Empty", empty.data()), 0);
}

TEST_F(SettingsStore, LongSectionIsCutTo511Characters) {
  std::string body;
  for (int line = 0; line < 40; ++line) {
    // key0 to key9 lines are 26 characters and key10 to key39 lines are 27, so the 40 lines total
    // 1070. That is well past 511.
    body += "key" + std::to_string(line) + "=" + std::string(20, 'x') + "\n";
  }
  write(settings, "[Big]\n" + body);
  GuardedBuffer<512> buf;
  EXPECT_EQ(doGetNvramSection("Big", buf.data()), 511);
  EXPECT_EQ(buf.bytes[511], '\0');
  // The cut body matches the file text cut at 511, so lines keep their newlines and, having no
  // padding, lose nothing to trimming.
  EXPECT_EQ(std::string(buf.data()), body.substr(0, 511));
  EXPECT_TRUE(buf.guard_intact());
}

}  // namespace
