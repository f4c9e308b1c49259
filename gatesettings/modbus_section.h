// gateconf show, check and set for the "[Modbus]" section (the Modbus
// gateway mode): the values sergate runs with, each value it would refuse,
// each key it does not read, and a set that writes every key named or none.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "modbus_settings.h"
#include "settings_check.h"
#include "settings_text.h"

namespace gatesettings {

[[nodiscard]] modbus::ModbusSettings read_modbus(const SettingsText& text);

// A finding per refused value (with its range and the default kept) and per
// key sergate does not read.
void check_modbus(const SettingsText& text, Findings& out);

struct ModbusChange {
  std::size_t count = 0;
  std::array<const modbus::SettingInfo*, modbus::setting_keys.size()> keys{};
  std::array<std::array<char, 16>, modbus::setting_keys.size()> values{};
};

// Reads "name=value" words; false with a finding per word refused.
bool compose_modbus(std::span<const char* const> words, ModbusChange& change, Findings& problems);

// Stores the change in the file's "[Modbus]" section (made when missing),
// all keys or none, under the settings file's lock; errno's value when the
// write failed, else 0.
[[nodiscard]] int write_modbus_change(const char* path, const ModbusChange& change);

}  // namespace gatesettings
