/*
 * Reads the "[Modbus]" section the way link_section.cpp reads "[Link]": modbus::read_settings
 * pulls each key through a lookup lambda and reports refused values to a logging callback, and the
 * settings are returned by value. modbus_mode_applies then checks them against the engine mode
 * derived from port_info.mode and net_info.protocol, so the "Serial" record must be applied before
 * it.
 */
#include "modbus_section.h"

#include <array>
#include <cstring>

#include "daemon_exports.h"
#include "engine_rules.h"
#include "gateway_state.h"
#include "orlune.h"

modbus::ModbusSettings read_modbus_section() {
  const std::string_view section = modbus::settings_section;
  std::array<char, 512> whole{};
  // The section's text only tells whether it exists; keys are fetched one by one below.
  const bool present = doGetNvramSection(section.data(), whole.data()) > 0;
  // doGetNvram writes at most 63 characters into the 64 bytes.
  std::array<char, 64> value{};
  std::array<char, 32> key{};
  const modbus::ModbusSettings settings = modbus::read_settings(
      [&](std::string_view name, std::string_view& text) {
        // No section answers every key as absent; a name too long to terminate in key counts as
        // absent.
        if (!present || name.size() >= key.size()) {
          return false;
        }
        key.fill('\0');
        name.copy(key.data(), name.size());
        value.fill('\0');
        if (doGetNvram(section.data(), key.data(), value.data()) < 0) {
          return false;
        }
        // strnlen keeps the length within the 64 bytes even without a NUL.
        text = std::string_view{value.data(), ::strnlen(value.data(), value.size())};
        return true;
      },
      [](const modbus::SettingInfo& info, std::string_view text, modbus::SettingError error) {
        const std::string_view reason = modbus::setting_error_text(error);
        ORLUNE_printf("Modbus: %.*s=\"%.*s\" refused (%.*s, %u to %u): the default is kept",
                      static_cast<int>(info.name.size()), info.name.data(),
                      static_cast<int>(text.size()), text.data(), static_cast<int>(reason.size()),
                      reason.data(), static_cast<unsigned>(info.low),
                      static_cast<unsigned>(info.high));
      });
  // With the mode off, a present section logs nothing but its refused values.
  if (settings.enabled) {
    ORLUNE_printf(
        "Modbus: gateway mode, %u masters, response timeout %u ms, turnaround %u ms, "
        "retries %u",
        static_cast<unsigned>(settings.masters),
        static_cast<unsigned>(settings.response_timeout_ms),
        static_cast<unsigned>(settings.turnaround_ms), static_cast<unsigned>(settings.retries));
  }
  return settings;
}

bool modbus_mode_applies(const modbus::ModbusSettings& settings) {
  if (!settings.enabled) {
    return false;
  }
  // Enabled but not the TCP server: logged, and false keeps the ordinary serial path.
  if (engine_mode(port_info.mode, net_info.protocol) != EngineMode::tcp_server) {
    ORLUNE_printf("Modbus: the gateway mode needs the TCP server; the Serial record's mode holds");
    return false;
  }
  return true;
}
