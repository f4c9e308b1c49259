/*
 * Tests the [Link] section code: single values taken or refused with the right reason, each taken
 * value written back as the same text, a whole section read through the lookup and refusal
 * callbacks, and the packet end chosen either from the number or from the line's gap.
 */
#include "link_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// One attempt: the key's name, the text as it would stand after '=', and the reason expected.
struct ValueCase {
  const char* key;
  const char* text;
  LinkValueError error;
};

TEST(LinkSettings, ValuesAreTakenOrRefusedWithAReason) {
  // Bounds come from link_keys and hold at both ends; a huge number must be out_of_range rather
  // than wrap; "auto" is case-sensitive and only for packet_end_ms; a switch refuses anything but
  // 0 or 1 with not_a_switch, even empty text, while an empty number is not_a_number.
  const ValueCase cases[] = {
      {"packet_end_ms", "100", LinkValueError::ok},
      {"packet_end_ms", " 5 ", LinkValueError::ok},
      {"packet_end_ms", "auto", LinkValueError::ok},
      {"packet_end_ms", "1", LinkValueError::ok},
      {"packet_end_ms", "60000", LinkValueError::ok},
      {"packet_end_ms", "0", LinkValueError::out_of_range},
      {"packet_end_ms", "60001", LinkValueError::out_of_range},
      {"packet_end_ms", "99999999999999", LinkValueError::out_of_range},
      {"packet_end_ms", "Auto", LinkValueError::not_a_number},
      {"packet_end_ms", "", LinkValueError::not_a_number},
      {"packet_end_ms", "-5", LinkValueError::not_a_number},
      {"packet_end_ms", "10ms", LinkValueError::not_a_number},
      {"packet_end_ms", "1 0", LinkValueError::not_a_number},
      {"packet_size", "3840", LinkValueError::ok},
      {"packet_size", "3841", LinkValueError::out_of_range},
      {"packet_size", "0", LinkValueError::out_of_range},
      {"packet_size", "auto", LinkValueError::not_a_number},
      {"idle_timeout_s", "0", LinkValueError::ok},
      {"idle_timeout_s", "86400", LinkValueError::ok},
      {"idle_timeout_s", "86401", LinkValueError::out_of_range},
      {"idle_counts_sent", "1", LinkValueError::ok},
      {"idle_counts_sent", "2", LinkValueError::not_a_switch},
      {"idle_counts_sent", "yes", LinkValueError::not_a_switch},
      {"half_close_grace_ms", "0", LinkValueError::ok},
      {"half_close_grace_ms", "60000", LinkValueError::ok},
      {"half_close_grace_ms", "60001", LinkValueError::out_of_range},
      {"udp_first_datagram", "0", LinkValueError::ok},
      {"udp_first_datagram", "", LinkValueError::not_a_switch},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string{c.key} + "=" + c.text);
    const LinkKeyInfo* info = find_link_key(c.key);
    ASSERT_NE(info, nullptr);
    // Fresh defaults for each row, so the equality check below shows that a refusal left every
    // field as it was.
    LinkSettings settings;
    EXPECT_EQ(set_link_value(settings, info->key, c.text), c.error);
    if (c.error != LinkValueError::ok) {
      EXPECT_EQ(settings, LinkSettings{}) << "a refused value changes nothing";
    }
  }
  // Only the full key name is found, not a shorter spelling of it.
  EXPECT_EQ(find_link_key("packet_end"), nullptr);
}

// Round trip: set_link_value and then link_value_text must give back exactly the text, "auto" and
// each range's ends included, all within the 16-character buffer.
TEST(LinkSettings, EveryValueReadsBackAsItsText) {
  const std::map<std::string, std::vector<std::string>> values{
      {"packet_end_ms", {"auto", "1", "100", "60000"}}, {"packet_size", {"1", "1400", "3840"}},
      {"idle_timeout_s", {"0", "300", "86400"}},        {"idle_counts_sent", {"0", "1"}},
      {"half_close_grace_ms", {"0", "1000", "60000"}},  {"udp_first_datagram", {"0", "1"}},
  };
  for (const auto& [name, texts] : values) {
    const LinkKeyInfo* info = find_link_key(name);
    ASSERT_NE(info, nullptr) << name;
    for (const std::string& text : texts) {
      LinkSettings settings;
      ASSERT_EQ(set_link_value(settings, info->key, text), LinkValueError::ok) << name << text;
      std::array<char, 16> out{};
      const std::size_t length = link_value_text(settings, info->key, out);
      EXPECT_EQ(std::string(out.data(), length), text) << name;
    }
  }
}

// One section: the map stands for its key=value lines; `refused` lists the names reported, in
// link_keys order because read_link_settings walks that array.
struct SectionCase {
  const char* what;
  std::map<std::string, std::string> section;
  LinkSettings expected;
  std::vector<std::string> refused;
};

// Defaults with one change applied; the rows pass captureless lambdas, which convert to this
// function pointer.
LinkSettings with(void (*change)(LinkSettings&)) {
  LinkSettings settings;
  change(settings);
  return settings;
}

TEST(LinkSettings, TheSectionReadsWithDefaultsForWhatIsMissingOrRefused) {
  // In the junk row "fast" and "99999" are refused and reported while idle_timeout_s=0 is still
  // taken, so one bad line does not discard the section.
  const SectionCase cases[] = {
      {"no section: today's timings", {}, LinkSettings{}, {}},
      {"the defaults as written",
       {{"packet_end_ms", "100"},
        {"packet_size", "1400"},
        {"idle_timeout_s", "300"},
        {"idle_counts_sent", "0"},
        {"half_close_grace_ms", "1000"},
        {"udp_first_datagram", "1"}},
       LinkSettings{},
       {}},
      {"a Modbus master",
       {{"packet_end_ms", "auto"}, {"half_close_grace_ms", "3000"}},
       with([](LinkSettings& s) {
         s.packet_end_auto = true;
         s.grace_ms = 3000;
       }),
       {}},
      {"a stream that never sends",
       {{"packet_end_ms", "5"}, {"idle_counts_sent", "1"}, {"udp_first_datagram", "0"}},
       with([](LinkSettings& s) {
         s.packet_end_ms = 5;
         s.idle_counts_sent = true;
         s.udp_first_datagram = false;
       }),
       {}},
      {"junk keeps the default, the good values count",
       {{"packet_end_ms", "fast"}, {"idle_timeout_s", "0"}, {"packet_size", "99999"}},
       with([](LinkSettings& s) { s.idle_timeout_s = 0; }),
       {"packet_end_ms", "packet_size"}},
      {"keys of another spelling are not read",
       {{"Packet_End_Ms", "5"}, {"packet_end", "5"}},
       LinkSettings{},
       {}},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> refused;
    const LinkSettings settings = read_link_settings(
        [&c](std::string_view name, std::string_view& text) {
          const auto found = c.section.find(std::string{name});
          if (found == c.section.end()) {
            return false;
          }
          text = found->second;
          return true;
        },
        [&refused](const LinkKeyInfo& info, std::string_view, LinkValueError) {
          refused.emplace_back(info.name);
        });
    EXPECT_EQ(settings, c.expected);
    EXPECT_EQ(refused, c.refused);
  }
}

// Without auto the 100 ms default holds whatever the line; with auto 9600 8N1 gives 4 ms (3646 µs
// rounded up) and 115200 gives the 2 ms floor.
TEST(LinkSettings, PacketEndIsTheNumberOrTheLinesGap) {
  LinkSettings settings;
  EXPECT_EQ(packet_end_in_force_ms(settings, {9600, 8, 0, 1}), 100U);
  settings.packet_end_auto = true;
  EXPECT_EQ(packet_end_in_force_ms(settings, {9600, 8, 0, 1}), 4U);
  EXPECT_EQ(packet_end_in_force_ms(settings, {115200, 8, 0, 1}), 2U);
}

}  // namespace
