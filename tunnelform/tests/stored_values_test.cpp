/*
 * Tests escape_json and write_stored_values. A FakeSettings over a std::map stands in for the
 * settings file. Each reply is written to an in-memory file and read back, then compared with the
 * header and JSON object expected, and checked not to hold the pre-shared key.
 */
#include "stored_values.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>

namespace tunnelform {
namespace {

TEST(EscapeJson, NothingCanEndTheStringOrOpenATag) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"</script><b>&amp;", "\\u003c/script\\u003e\\u003cb\\u003e\\u0026amp;"},
      {std::string_view("\n\r\t\x01\x7f", 5), "\\u000a\\u000d\\u0009\\u0001\\u007f"},
      {"pr\xC3\xA9", "pr\xC3\xA9"},
      {"", ""},
  };
  for (const auto& [value, json] : cases) {
    std::array<char, 64> out{};
    EXPECT_EQ(std::string_view(out.data(), escape_json(value, out)), json) << value;
  }
  // The worst case fills the room asked for exactly.
  const std::string worst(10, '<');
  std::array<char, 60> out{};
  // Ten '<' become ten six-character escapes, 60 characters, exactly the buffer; the return value
  // is the count written.
  EXPECT_EQ(escape_json(worst, out), out.size());
}

class FakeSettings final : public SettingsReader {
 public:
  explicit FakeSettings(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  bool get(const char* key, std::span<char> out) override {
    const auto found = values_.find(key);
    if (found == values_.end()) {
      return false;
    }
    // Cuts the value to leave room for its ending zero, as SettingsReader::get promises.
    const std::size_t n = std::min(found->second.size(), out.size() - 1);
    std::copy_n(found->second.begin(), n, out.begin());
    out[n] = '\0';
    return true;
  }

 private:
  std::map<std::string, std::string> values_;
};

std::string reply_for(const std::map<std::string, std::string>& values) {
  const int fd = ::memfd_create("reply", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  FakeSettings settings{values};
  write_stored_values(fd, settings);
  // The file offset after writing is the reply's length; pread then reads it from the start
  // without moving the offset.
  std::string text(static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR)), '\0');
  EXPECT_EQ(::pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::close(fd);
  return text;
}

constexpr std::string_view header =
    "Content-Type: application/json\nCache-Control: no-store\nX-Content-Type-Options: nosniff\n\n";

// The map's alphabetical order is not the output order: modegc, lfqdn, pfs come in table order. A
// key not in the table is skipped. An empty stored key gives psk_set false.
TEST(WriteStoredValues, ShowsEveryStoredValueButTheKey) {
  const struct {
    std::map<std::string, std::string> stored;
    std::string json;
  } cases[] = {
      {{}, "{\"psk_set\":false}\n"},
      {{{"psk", ""}}, "{\"psk_set\":false}\n"},
      {{{"pfs", "1"}, {"psk", "Sup3r \"secret\""}, {"modegc", "2"}, {"lfqdn", "a\"<b"}},
       "{\"modegc\":\"2\",\"lfqdn\":\"a\\\"\\u003cb\",\"pfs\":\"1\",\"psk_set\":true}\n"},
      {{{"rip", ""}, {"unknown", "x"}}, "{\"rip\":\"\",\"psk_set\":false}\n"},
  };
  for (const auto& c : cases) {
    const std::string reply = reply_for(c.stored);
    EXPECT_EQ(reply, std::string(header) + c.json);
    EXPECT_EQ(reply.find("Sup3r"), std::string::npos);
  }
}

TEST(WriteStoredValues, LongestValuesFitWhateverTheyHold) {
  const std::string longest(1023, '&');
  std::string expected = "{";
  std::map<std::string, std::string> stored;
  for (const char* key : {"modegc", "lfqdn", "pfs"}) {
    stored[key] = longest;
  }
  for (const char* key : {"modegc", "lfqdn", "pfs"}) {
    expected += std::string("\"") + key + "\":\"";
    for (std::size_t i = 0; i < longest.size(); ++i) {
      expected += "\\u0026";
    }
    expected += "\",";
  }
  EXPECT_EQ(reply_for(stored), std::string(header) + expected + "\"psk_set\":false}\n");
}

}  // namespace
}  // namespace tunnelform
