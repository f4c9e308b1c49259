// The "[Modbus]" section of the settings file: the Modbus gateway mode, in
// which the TCP server speaks Modbus TCP to several masters at once and the
// serial line speaks Modbus RTU. One key=value line per setting.
//
//   [Modbus]
//   enabled=0                 ; 1: the TCP server is a Modbus TCP to RTU gateway
//   masters=4                 ; masters connected at once (1 to 8)
//   response_timeout_ms=1000  ; a slave silent this long: exception 0x0B
//   turnaround_ms=100         ; after a broadcast, before the next request
//   retries=0                 ; resends after a broken answer or none (0 to 3)
//
// Every key is optional; a file without the section keeps the mode off, and
// the gateway behaves as it always has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace modbus {

struct ModbusSettings {
  bool enabled = false;
  uint32_t masters = 4;
  uint32_t response_timeout_ms = 1000;
  uint32_t turnaround_ms = 100;
  uint32_t retries = 0;

  friend bool operator==(const ModbusSettings&, const ModbusSettings&) = default;
};

inline constexpr std::string_view settings_section = "Modbus";

enum class SettingKey { enabled, masters, response_timeout, turnaround, retries };

// A key of the section: its name, its range (0 and 1 for a switch) and what
// it does, as the settings tool's help shows it.
struct SettingInfo {
  SettingKey key;
  std::string_view name;
  uint32_t low;
  uint32_t high;
  std::string_view meaning;
};

inline constexpr std::array<SettingInfo, 5> setting_keys{{
    {SettingKey::enabled, "enabled", 0, 1,
     "1: the TCP server is a Modbus TCP gateway to Modbus RTU slaves on the line"},
    {SettingKey::masters, "masters", 1, 8, "Modbus TCP masters connected at once"},
    {SettingKey::response_timeout, "response_timeout_ms", 10, 60000,
     "ms a slave has to answer before the master gets exception 0x0B"},
    {SettingKey::turnaround, "turnaround_ms", 0, 10000,
     "ms after a broadcast (unit id 0) before the next request goes out"},
    {SettingKey::retries, "retries", 0, 3,
     "times a request goes out again after a broken answer or none"},
}};

[[nodiscard]] const SettingInfo* find_setting(std::string_view name);

enum class SettingError { ok, not_a_number, out_of_range, not_a_switch };
[[nodiscard]] std::string_view setting_error_text(SettingError error);

// Reads one value (blanks around it allowed); on a refusal `settings` is
// unchanged.
SettingError set_setting(ModbusSettings& settings, SettingKey key, std::string_view text);

// The value in force for the key as the section would hold it; its length.
std::size_t setting_text(const ModbusSettings& settings, SettingKey key, std::array<char, 16>& out);

// The whole section, each key's text as `lookup(name, text)` finds it (false:
// no such key, or no section). A refused value keeps the key's default and
// is reported to `refused(info, text, error)`.
template <typename Lookup, typename Refused>
ModbusSettings read_settings(Lookup&& lookup, Refused&& refused) {
  ModbusSettings settings;
  for (const SettingInfo& info : setting_keys) {
    std::string_view text;
    if (!lookup(info.name, text)) {
      continue;
    }
    const SettingError error = set_setting(settings, info.key, text);
    if (error != SettingError::ok) {
      refused(info, text, error);
    }
  }
  return settings;
}

}  // namespace modbus
