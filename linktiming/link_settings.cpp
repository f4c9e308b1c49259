/*
 * Parses and prints the link settings listed in link_keys, checking each value against that key's
 * low and high bounds and mapping failures to LinkValueError codes with short texts.
 * set_link_value trims blanks, accepts auto for the packet end, reads a number with
 * read_settings_number and stores it in the field the key selects; link_value_text writes the
 * field back as text. packet_end_in_force_ms resolves auto through the line's timing.
 */
#include "link_settings.h"

#include <algorithm>
#include <cstdio>

#include "settings_number.h"

namespace {

const LinkKeyInfo& info_of(LinkKey key) {
  // Dereferences the match without a check, so every LinkKey must have an entry in link_keys.
  return *std::find_if(link_keys.begin(), link_keys.end(),
                       [key](const LinkKeyInfo& info) { return info.key == key; });
}

}  // namespace

const LinkKeyInfo* find_link_key(std::string_view name) {
  const auto* found = std::find_if(link_keys.begin(), link_keys.end(),
                                   [name](const LinkKeyInfo& info) { return info.name == name; });
  // Returns nullptr for an unknown name; names must match exactly.
  return found == link_keys.end() ? nullptr : found;
}

std::string_view link_error_text(LinkValueError error) {
  switch (error) {
    case LinkValueError::ok:
      return "ok";
    case LinkValueError::not_a_number:
      return "not a whole number";
    case LinkValueError::out_of_range:
      return "out of range";
    case LinkValueError::not_a_switch:
      return "not 0 or 1";
  }
  // Reached only for a value outside the enum's named members.
  return "refused";
}

LinkValueError set_link_value(LinkSettings& settings, LinkKey key, std::string_view text) {
  text = basics::without_blanks(text);
  const LinkKeyInfo& info = info_of(key);
  // auto is taken only for the packet end; for any other key it is refused like any other text
  // that is not a number.
  if (key == LinkKey::packet_end && text == "auto") {
    settings.packet_end_auto = true;
    return LinkValueError::ok;
  }
  uint32_t value = 0;
  // A key whose high bound is 1 is treated as a 0-or-1 switch, and all its failures come back as
  // not_a_switch.
  const bool is_switch = info.high == 1;
  if (!basics::read_settings_number(text, value)) {
    // A long run of digits is a number too big, not junk.
    const bool digits = basics::all_digits(text);
    if (is_switch) {
      return LinkValueError::not_a_switch;
    }
    return digits ? LinkValueError::out_of_range : LinkValueError::not_a_number;
  }
  // Both bounds are inclusive.
  if (value < info.low || value > info.high) {
    return is_switch ? LinkValueError::not_a_switch : LinkValueError::out_of_range;
  }
  switch (key) {
    case LinkKey::packet_end:
      // A number given for the packet end turns auto off.
      settings.packet_end_auto = false;
      settings.packet_end_ms = value;
      break;
    case LinkKey::packet_size:
      settings.packet_size = value;
      break;
    case LinkKey::idle_timeout:
      settings.idle_timeout_s = value;
      break;
    case LinkKey::idle_counts_sent:
      // Only 1 switches it on; 0 switches it off.
      settings.idle_counts_sent = value == 1;
      break;
    case LinkKey::grace:
      settings.grace_ms = value;
      break;
    case LinkKey::udp_first_datagram:
      settings.udp_first_datagram = value == 1;
      break;
  }
  return LinkValueError::ok;
}

std::size_t link_value_text(const LinkSettings& settings, LinkKey key, std::array<char, 16>& out) {
  uint32_t value = 0;
  switch (key) {
    case LinkKey::packet_end:
      if (settings.packet_end_auto) {
        (void)std::snprintf(out.data(), out.size(), "auto");
        // The length of "auto", matching what snprintf wrote.
        return 4;
      }
      value = settings.packet_end_ms;
      break;
    case LinkKey::packet_size:
      value = settings.packet_size;
      break;
    case LinkKey::idle_timeout:
      value = settings.idle_timeout_s;
      break;
    case LinkKey::idle_counts_sent:
      value = settings.idle_counts_sent ? 1 : 0;
      break;
    case LinkKey::grace:
      value = settings.grace_ms;
      break;
    case LinkKey::udp_first_datagram:
      value = settings.udp_first_datagram ? 1 : 0;
      break;
  }
  const int length = std::snprintf(out.data(), out.size(), "%u", static_cast<unsigned>(value));
  // The length excludes the terminator, and 0 comes back if snprintf fails; a 32-bit value has at
  // most 10 digits, so 16 characters always hold it.
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

uint32_t packet_end_in_force_ms(const LinkSettings& settings, const LineShape& line) {
  // Example: auto on an 8N1 line at 9600 baud gives 4 ms, while a stored 10 is returned as 10
  // whatever the line.
  return settings.packet_end_auto ? auto_packet_end_ms(line) : settings.packet_end_ms;
}
