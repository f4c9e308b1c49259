// The "[Link]" section: any bytes as its "key=value" lines, read as sergate
// reads them. Every value in force is within its key's range; a value taken
// reads back as text that gives the same settings; a refused one leaves the
// key's default. The line's gap for any line shape is at least the floor.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "frame_gap.h"
#include "fuzz_check.h"
#include "link_settings.h"

namespace {

// The value of the last line "name=value" of the body, as the INI reader
// finds a key; false when no line names it.
bool value_of(std::string_view body, std::string_view name, std::string_view& value) {
  bool found = false;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    const std::string_view line = body.substr(0, end);
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos && line.substr(0, equals) == name) {
      value = line.substr(equals + 1);
      found = true;
    }
  }
  return found;
}

void check_ranges(const LinkSettings& s) {
  FUZZ_CHECK(s.packet_end_ms >= 1 && s.packet_end_ms <= 60000);
  FUZZ_CHECK(s.packet_size >= 1 && s.packet_size <= 3840);
  FUZZ_CHECK(s.idle_timeout_s <= 86400);
  FUZZ_CHECK(s.grace_ms <= 60000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 511) {
    return 0;
  }
  const std::string_view body{reinterpret_cast<const char*>(data), size};
  std::size_t refused = 0;
  const LinkSettings settings = read_link_settings(
      [body](std::string_view name, std::string_view& text) { return value_of(body, name, text); },
      [&refused](const LinkKeyInfo& info, std::string_view text, LinkValueError error) {
        FUZZ_CHECK(error != LinkValueError::ok);
        FUZZ_CHECK(!link_error_text(error).empty());
        FUZZ_CHECK(!info.name.empty());
        (void)text;
        ++refused;
      });
  check_ranges(settings);
  FUZZ_CHECK(refused <= link_keys.size());

  // What is in force reads back to the same settings.
  LinkSettings again;
  for (const LinkKeyInfo& info : link_keys) {
    std::array<char, 16> text{};
    const std::size_t length = link_value_text(settings, info.key, text);
    FUZZ_CHECK(length > 0 && length < text.size());
    FUZZ_CHECK(set_link_value(again, info.key, {text.data(), length}) == LinkValueError::ok);
  }
  FUZZ_CHECK(again == settings);

  // Any line shape from the first bytes: the auto gap never falls below the floor.
  if (size >= 10) {
    LineShape line;
    std::memcpy(&line.baud, data, sizeof line.baud);
    std::memcpy(&line.data, data + 4, sizeof line.data);
    std::memcpy(&line.parity, data + 6, sizeof line.parity);
    std::memcpy(&line.stop, data + 8, sizeof line.stop);
    FUZZ_CHECK(character_bits(line) >= 7 && character_bits(line) <= 12);
    FUZZ_CHECK(auto_packet_end_ms(line) >= packet_end_floor_us / 1000);
    // 3.5 characters, each of the two rounded up on its own.
    FUZZ_CHECK(uint64_t{frame_gap_us(line)} * 2 + 7 >= uint64_t{character_time_us(line)} * 7);
    FUZZ_CHECK(uint64_t{frame_gap_us(line)} * 2 <= uint64_t{character_time_us(line)} * 7 + 1);
  }
  return 0;
}
