/*
 * Tests reading the "[Modbus]" section through read_settings, with a std::map standing for the
 * section's lines. Missing keys keep their defaults, and each bad value is refused on its own with
 * its own error. Another test checks that setting_text's output reads back through set_setting to
 * equal settings, and that find_setting returns the table's own entries.
 */
#include "modbus_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using modbus::ModbusSettings;
using modbus::SettingError;

struct Refusal {
  std::string name;
  SettingError error;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The section as a map of lines; what is in force and what was refused.
ModbusSettings read(const std::map<std::string, std::string>& section,
                    std::vector<Refusal>* refusals = nullptr) {
  // The lookup returns false for a missing key, so read_settings skips it and the default stays.
  // The refusal callback records each refused name and error, or does nothing when no vector was
  // given.
  return modbus::read_settings(
      [&section](std::string_view name, std::string_view& text) {
        const auto found = section.find(std::string(name));
        if (found == section.end()) {
          return false;
        }
        // The view points into the map's string, which lives for the whole read.
        text = found->second;
        return true;
      },
      [refusals](const modbus::SettingInfo& info, std::string_view, SettingError error) {
        if (refusals != nullptr) {
          refusals->push_back({std::string(info.name), error});
        }
      });
}

TEST(ModbusSettings, NoSectionIsTheModeOff) {
  EXPECT_EQ(read({}), ModbusSettings{});
  EXPECT_FALSE(ModbusSettings{}.enabled);
}

TEST(ModbusSettings, ReadsEachKeyAndRefusesBadValuesOneByOne) {
  std::vector<Refusal> refusals;
  // Blanks around " 1 " are trimmed, so it is accepted as the switch value.
  const ModbusSettings settings = read({{"enabled", " 1 "},
                                        {"masters", "8"},
                                        {"response_timeout_ms", "250"},
                                        {"turnaround_ms", "0"},
                                        {"retries", "1"}},
                                       &refusals);
  EXPECT_TRUE(refusals.empty());
  EXPECT_EQ(settings, (ModbusSettings{true, 8, 250, 0, 1}));

  // Each value takes a different path: "yes" is not a switch, 9 is above masters' 8, 9 is below
  // the timeout's 10, and "-1" is not all digits. The eleven digits fail to read but are all
  // digits, so they count as out of range. The vector is still empty from the first read, so the
  // five refusals compare exactly.
  const ModbusSettings refused = read({{"enabled", "yes"},
                                       {"masters", "9"},
                                       {"response_timeout_ms", "9"},
                                       {"turnaround_ms", "-1"},
                                       {"retries", "99999999999"}},
                                      &refusals);
  // With every value refused, each field keeps its default.
  EXPECT_EQ(refused, ModbusSettings{});
  EXPECT_EQ(refusals, (std::vector<Refusal>{{"enabled", SettingError::not_a_switch},
                                            {"masters", SettingError::out_of_range},
                                            {"response_timeout_ms", SettingError::out_of_range},
                                            {"turnaround_ms", SettingError::not_a_number},
                                            {"retries", SettingError::out_of_range}}));
}

TEST(ModbusSettings, ValuesReadBackAsTheirText) {
  const ModbusSettings settings{true, 3, 1500, 20, 2};
  ModbusSettings again;
  for (const modbus::SettingInfo& info : modbus::setting_keys) {
    std::array<char, 16> text{};
    const std::size_t length = modbus::setting_text(settings, info.key, text);
    // Each printed value must be accepted by set_setting and rebuild the same field in again.
    EXPECT_EQ(modbus::set_setting(again, info.key, {text.data(), length}), SettingError::ok);
    EXPECT_EQ(modbus::find_setting(info.name), &info);
  }
  EXPECT_EQ(again, settings);
  // A name outside the table gives nullptr.
  EXPECT_EQ(modbus::find_setting("mode"), nullptr);
}

}  // namespace
