/*
 * Parses and prints the values of the "[Modbus]" section's keys. find_setting looks a key's table
 * entry up by name. set_setting trims the text, reads it as a number and checks it against that
 * key's range in setting_keys. Only then does it store the value, in the bool for enabled or in
 * the field that number_of picks for the other keys. setting_text reads the same fields back and
 * prints them as decimal text, so what it prints goes back through set_setting unchanged.
 */
#include "modbus_settings.h"

#include <algorithm>
#include <cstdio>

#include "settings_number.h"

namespace modbus {

namespace {

// Maps a numeric key to a pointer to its field, so set_setting and setting_text share one lookup.
// enabled also falls through to retries here, so both callers handle enabled before they call
// this.
uint32_t ModbusSettings::*number_of(SettingKey key) {
  switch (key) {
    case SettingKey::masters:
      return &ModbusSettings::masters;
    case SettingKey::response_timeout:
      return &ModbusSettings::response_timeout_ms;
    case SettingKey::turnaround:
      return &ModbusSettings::turnaround_ms;
    case SettingKey::retries:
    case SettingKey::enabled:
      break;
  }
  return &ModbusSettings::retries;
}

}  // namespace

const SettingInfo* find_setting(std::string_view name) {
  const auto* found = std::find_if(setting_keys.begin(), setting_keys.end(),
                                   [name](const SettingInfo& info) { return info.name == name; });
  // The pointer is into the constexpr table, so it stays valid for the whole program; an unknown
  // name gives nullptr.
  return found == setting_keys.end() ? nullptr : found;
}

std::string_view setting_error_text(SettingError error) {
  switch (error) {
    case SettingError::ok:
      return "ok";
    case SettingError::not_a_number:
      return "not a whole number";
    case SettingError::out_of_range:
      return "out of range";
    case SettingError::not_a_switch:
      return "not 0 or 1";
  }
  // Reached only for a value outside the enum's four named errors.
  return "refused";
}

SettingError set_setting(ModbusSettings& settings, SettingKey key, std::string_view text) {
  text = basics::without_blanks(text);
  // Each of the five keys has an entry in setting_keys, so the search always finds one.
  const SettingInfo& info =
      *std::find_if(setting_keys.begin(), setting_keys.end(),
                    [key](const SettingInfo& candidate) { return candidate.key == key; });
  const bool is_switch = key == SettingKey::enabled;
  uint32_t value = 0;
  // For the switch, text that does not read as a number is not_a_switch whatever it is, e.g.
  // "yes".
  if (!basics::read_settings_number(text, value)) {
    if (is_switch) {
      return SettingError::not_a_switch;
    }
    // A long run of digits is a number too big, not junk.
    return basics::all_digits(text) ? SettingError::out_of_range : SettingError::not_a_number;
  }
  // The range check comes before any store, so a refusal leaves settings unchanged. E.g. masters=9
  // against 1..8 is out_of_range, while enabled=2 against 0..1 is not_a_switch.
  if (value < info.low || value > info.high) {
    return is_switch ? SettingError::not_a_switch : SettingError::out_of_range;
  }
  if (is_switch) {
    settings.enabled = value == 1;
  } else {
    settings.*number_of(key) = value;
  }
  return SettingError::ok;
}

std::size_t setting_text(const ModbusSettings& settings, SettingKey key,
                         std::array<char, 16>& out) {
  const uint32_t value =
      key == SettingKey::enabled ? (settings.enabled ? 1 : 0) : settings.*number_of(key);
  // A 32-bit value has at most 10 digits, so it fits the 16 bytes with its terminator; a negative
  // return becomes length 0.
  const int length = std::snprintf(out.data(), out.size(), "%u", static_cast<unsigned>(value));
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace modbus
