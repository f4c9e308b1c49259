/*
 * Reads the "[Link]" section from the settings store through read_link_settings, which asks for
 * one key at a time through the first lambda and reports each refused value through the second,
 * which logs it. The result goes into link_settings, and the packet end in force is then derived
 * from it and port_info.line. port_info.line must already hold the Serial record's line.
 */
#include "link_section.h"

#include <array>
#include <cstring>

#include "daemon_exports.h"
#include "gateway_state.h"
#include "link_settings.h"
#include "orlune.h"

void apply_link_settings() {
  std::array<char, 512> section{};
  // The whole section is read only to learn whether it exists; its text is not parsed here.
  const bool present = doGetNvramSection(link_section.data(), section.data()) > 0;
  // doGetNvram writes at most 63 characters into the 64 bytes.
  std::array<char, 64> value{};
  std::array<char, 32> key{};
  link_settings = read_link_settings(
      [&](std::string_view name, std::string_view& text) {
        // With no section, every key is answered as absent, so every default holds. A name of 32
        // or more characters could not be NUL-terminated in key, so it is treated as absent too.
        if (!present || name.size() >= key.size()) {
          return false;
        }
        // name.copy adds no terminator, so the zero fill supplies it and clears the tail of a
        // longer earlier name.
        key.fill('\0');
        name.copy(key.data(), name.size());
        value.fill('\0');
        if (doGetNvram(link_section.data(), key.data(), value.data()) < 0) {
          return false;
        }
        // The view points into value, which the next lookup refills.
        text = std::string_view{value.data(), ::strnlen(value.data(), value.size())};
        return true;
      },
      [](const LinkKeyInfo& info, std::string_view text, LinkValueError error) {
        const std::string_view reason = link_error_text(error);
        ORLUNE_printf("Link: %.*s=\"%.*s\" refused (%.*s, %u to %u): the default is kept",
                      static_cast<int>(info.name.size()), info.name.data(),
                      static_cast<int>(text.size()), text.data(), static_cast<int>(reason.size()),
                      reason.data(), static_cast<unsigned>(info.low),
                      static_cast<unsigned>(info.high));
      });
  // Set even without a section, so the default packet end still follows the line's settings.
  port_info.packet_end_ms = packet_end_in_force_ms(link_settings, port_info.line);
  if (!present) {
    return;  // today's timings, and today's log
  }
  ORLUNE_printf(
      "Link: packet end %u ms%s, packet size %u, idle timeout %u s%s, half-close grace %u ms, "
      "UDP first datagram %s",
      static_cast<unsigned>(port_info.packet_end_ms),
      link_settings.packet_end_auto ? " (auto)" : "",
      static_cast<unsigned>(link_settings.packet_size),
      static_cast<unsigned>(link_settings.idle_timeout_s),
      link_settings.idle_counts_sent ? " (sent data counts)" : "",
      static_cast<unsigned>(link_settings.grace_ms),
      link_settings.udp_first_datagram ? "on" : "off");
}
