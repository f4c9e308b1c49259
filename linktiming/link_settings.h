// The "[Link]" section of the settings file: the timing of the link between
// the serial line and the network, one key=value line per setting.
//
//   [Link]
//   packet_end_ms=100          ; silence that ends a serial packet, or auto
//   packet_size=1400           ; more than this many bytes gathered leave at once
//   idle_timeout_s=300         ; a TCP connection with no data this long ends; 0 never
//   idle_counts_sent=0         ; 1: data sent to the client counts as activity too
//   half_close_grace_ms=1000   ; a client that finished sending waits this for the answer
//   udp_first_datagram=1       ; 0: the UDP client sends no empty datagram at start
//
// Every key is optional; a missing key, or a file without the section, keeps
// the default, which is how the gateway has always behaved.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "frame_gap.h"

struct LinkSettings {
  bool packet_end_auto = false;
  uint32_t packet_end_ms = 100;
  uint32_t packet_size = 1400;
  uint32_t idle_timeout_s = 300;
  bool idle_counts_sent = false;
  uint32_t grace_ms = 1000;  // half_close_grace_ms
  bool udp_first_datagram = true;

  friend bool operator==(const LinkSettings&, const LinkSettings&) = default;
};

inline constexpr std::string_view link_section = "Link";

enum class LinkKey {
  packet_end,
  packet_size,
  idle_timeout,
  idle_counts_sent,
  grace,
  udp_first_datagram,
};

// A key of the section: its name, the values it takes and what it does, as
// the settings tool's help and the Serial page show them.
struct LinkKeyInfo {
  LinkKey key;
  std::string_view name;
  uint32_t low;  // the range of a number (0 and 1 for a switch)
  uint32_t high;
  std::string_view meaning;
};

inline constexpr std::array<LinkKeyInfo, 6> link_keys{{
    {LinkKey::packet_end, "packet_end_ms", 1, 60000,
     "silence in ms that ends a serial packet, or auto (3.5 characters, at least 2 ms)"},
    {LinkKey::packet_size, "packet_size", 1, 3840,
     "more than this many serial bytes gathered leave at once"},
    {LinkKey::idle_timeout, "idle_timeout_s", 0, 86400,
     "seconds without data from the client before a TCP connection ends; 0 never"},
    {LinkKey::idle_counts_sent, "idle_counts_sent", 0, 1,
     "1: data sent to the client counts as activity for the idle timeout"},
    {LinkKey::grace, "half_close_grace_ms", 0, 60000,
     "ms a client that has finished sending is kept for the device's answer"},
    {LinkKey::udp_first_datagram, "udp_first_datagram", 0, 1,
     "0: the UDP client sends no empty datagram when it opens its socket"},
}};

// The key of that name, or nullptr.
[[nodiscard]] const LinkKeyInfo* find_link_key(std::string_view name);

// Why a value is refused; ok when it was taken.
enum class LinkValueError { ok, not_a_number, out_of_range, not_a_switch };
[[nodiscard]] std::string_view link_error_text(LinkValueError error);

// Reads one value (blanks around it allowed) into `settings`; on a refusal
// `settings` is unchanged. A number is decimal digits only; packet_end_ms
// also takes `auto`; a switch is 0 or 1.
LinkValueError set_link_value(LinkSettings& settings, LinkKey key, std::string_view text);

// The value in force for the key, as the section would hold it ("auto",
// "100"), written into `out`; the text's length.
std::size_t link_value_text(const LinkSettings& settings, LinkKey key, std::array<char, 16>& out);

// The whole section, each key's text as `lookup(name, text)` finds it (false:
// no such key, or no section). A refused value keeps the key's default and
// is reported to `refused(info, text, error)`, so the caller can say which
// line of the file is wrong.
template <typename Lookup, typename Refused>
LinkSettings read_link_settings(Lookup&& lookup, Refused&& refused) {
  LinkSettings settings;
  for (const LinkKeyInfo& info : link_keys) {
    std::string_view text;
    if (!lookup(info.name, text)) {
      continue;
    }
    const LinkValueError error = set_link_value(settings, info.key, text);
    if (error != LinkValueError::ok) {
      refused(info, text, error);
    }
  }
  return settings;
}

// The silence that ends a packet on this line, in milliseconds.
[[nodiscard]] uint32_t packet_end_in_force_ms(const LinkSettings& settings, const LineShape& line);
