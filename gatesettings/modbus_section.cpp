/*
 * Handles the [Modbus] section: reading it as sergate would, checking it, and composing and
 * writing changes to it. The modbus::setting_keys table drives every step. read_modbus finds
 * values by their position in that table. check_modbus parses each found value into a scratch
 * settings object, then scans the section body for unknown keys. compose_modbus checks name=value
 * words before write_modbus_change stores them in one ini_putkeys call. refusal builds the message
 * for a bad value with its range, so check and compose word it the same after their own prefixes.
 */
#include "modbus_section.h"

#include <cerrno>

#include "ini_file.h"
#include "settings_text.h"
#include "text_part.h"

namespace gatesettings {

namespace {

void describe_range(const modbus::SettingInfo& info, TextLine& line) {
  // A high of 1 marks an on/off setting, shown as "0 or 1".
  if (info.high == 1) {
    line.add("0 or 1");
  } else {
    line.add("%u to %u", static_cast<unsigned>(info.low), static_cast<unsigned>(info.high));
  }
}

void refusal(const modbus::SettingInfo& info, std::string_view value, modbus::SettingError error,
             TextLine& line) {
  const std::string_view reason = modbus::setting_error_text(error);
  line.add("%.*s ", static_cast<int>(info.name.size()), info.name.data())
      .quoted(value)
      .add(": %.*s (", static_cast<int>(reason.size()), reason.data());
  describe_range(info, line);
  line.add(")");
}

}  // namespace

modbus::ModbusSettings read_modbus(const SettingsText& text) {
  // The second callback ignores refusals, so a bad value leaves its field at the default, the same
  // case that check_modbus reports.
  return modbus::read_settings(
      [&text](std::string_view name, std::string_view& value) {
        const modbus::SettingInfo* info = modbus::find_setting(name);
        if (info == nullptr) {
          return false;
        }
        // text.modbus is indexed in the order of setting_keys, so the entry's offset in the table
        // is its slot.
        const auto index = static_cast<std::size_t>(info - modbus::setting_keys.data());
        if (!text.modbus[index].found) {
          return false;
        }
        value = text.modbus[index].view();
        return true;
      },
      [](const modbus::SettingInfo&, std::string_view, modbus::SettingError) {});
}

void check_modbus(const SettingsText& text, Findings& out) {
  for (std::size_t i = 0; i < modbus::setting_keys.size(); ++i) {
    if (!text.modbus[i].found) {
      continue;
    }
    const modbus::SettingInfo& info = modbus::setting_keys[i];
    // A fresh settings object for each key keeps each check independent.
    modbus::ModbusSettings scratch;
    const modbus::SettingError error =
        modbus::set_setting(scratch, info.key, text.modbus[i].view());
    if (error == modbus::SettingError::ok) {
      continue;
    }
    TextLine& line = out.add().add("[Modbus] ");
    refusal(info, text.modbus[i].view(), error, line);
    std::array<char, 16> fallback{};
    // The default's text comes from a default-built ModbusSettings, and only the length characters
    // written are printed.
    const std::size_t length = modbus::setting_text(modbus::ModbusSettings{}, info.key, fallback);
    line.add("; sergate keeps the default %.*s", static_cast<int>(length), fallback.data());
  }
  std::string_view body = text.modbus_body.found ? text.modbus_body.view() : std::string_view{};
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    const std::string_view key = line_key(basics::text_part(body, 0, end));
    // Drops the line and its newline. A final line without a newline empties body and ends the
    // loop.
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    if (!key.empty() && modbus::find_setting(key) == nullptr) {
      out.add()
          .add("[Modbus] ")
          .quoted(key)
          .add(": not a key sergate reads; it is ignored (keys are lower case, e.g. enabled)");
    }
  }
}

bool compose_modbus(std::span<const char* const> words, ModbusChange& change, Findings& problems) {
  change = ModbusChange{};
  // Judged by growth of problems, so findings already present from earlier calls do not make this
  // call fail.
  const std::size_t before = problems.count();
  for (const char* word : words) {
    const std::string_view text{word};
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      problems.add().add("modbus: ").quoted(text).add(" is not name=value");
      continue;
    }
    const std::string_view name = basics::text_part(text, 0, equals);
    const std::string_view value = basics::text_part(text, equals + 1);
    const modbus::SettingInfo* info = modbus::find_setting(name);
    if (info == nullptr) {
      TextLine& line =
          problems.add().add("modbus: ").quoted(name).add(" is not a name of [Modbus]:");
      const char* separator = " ";
      for (const modbus::SettingInfo& key : modbus::setting_keys) {
        line.add("%s%.*s", separator, static_cast<int>(key.name.size()), key.name.data());
        separator = ", ";
      }
      continue;
    }
    modbus::ModbusSettings settings;
    const modbus::SettingError error = modbus::set_setting(settings, info->key, value);
    if (error != modbus::SettingError::ok) {
      refusal(*info, value, error, problems.add().add("modbus: "));
      continue;
    }
    // A name given twice reuses its first slot with the later value, so count stays within
    // setting_keys.size().
    std::size_t slot = 0;
    while (slot < change.count && change.keys[slot] != info) {
      ++slot;
    }
    if (slot == change.count) {
      ++change.count;
    }
    change.keys[slot] = info;
    change.values[slot].fill('\0');
    (void)modbus::setting_text(settings, info->key, change.values[slot]);
  }
  return problems.count() == before;
}

// Returns 0 on success, otherwise the errno left by the write, or EINVAL when the write set none.
int write_modbus_change(const char* path, const ModbusChange& change) {
  std::array<std::array<char, 32>, modbus::setting_keys.size()> names{};
  std::array<const char*, modbus::setting_keys.size()> keys{};
  std::array<const char*, modbus::setting_keys.size()> values{};
  for (std::size_t i = 0; i < change.count; ++i) {
    // The last byte of each zeroed buffer stays as the terminator, so names over 31 characters are
    // cut.
    change.keys[i]->name.copy(names[i].data(), names[i].size() - 1);
    keys[i] = names[i].data();
    values[i] = change.values[i].data();
  }
  // Cleared so that a stale errno is not reported for a failure that sets none.
  errno = 0;
  if (ini_putkeys("Modbus", keys.data(), values.data(), static_cast<int>(change.count), path) ==
      1) {
    return 0;
  }
  return errno != 0 ? errno : EINVAL;
}

}  // namespace gatesettings
