// The settings the device's programs read from the settings file, as text,
// read through our INI library with the same buffer sizes as the platform
// library's settings store, so that gateconf sees what the daemons see.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "link_settings.h"
#include "modbus_settings.h"

namespace gatesettings {

// A value or section body as read: found or not, and its text.
template <std::size_t Size>
struct ReadText {
  bool found = false;
  std::array<char, Size> text{};
  [[nodiscard]] std::string_view view() const;
};

template <std::size_t Size>
std::string_view ReadText<Size>::view() const {
  std::size_t len = 0;
  while (len < Size && text[len] != '\0') {
    ++len;
  }
  return {text.data(), len};
}

inline constexpr std::size_t ipsec_key_count = 15;
// The keys tunnelform stores, in its order; "psk" is the pre-shared key.
inline constexpr std::array<std::string_view, ipsec_key_count> ipsec_keys{
    "modegc", "aggrm", "lfqdn",  "rip",  "rwanip", "rsubnet", "rfqdn", "psk",
    "p1dh",   "p1enc", "p1auth", "p2dh", "p2enc",  "p2auth",  "pfs"};

struct SettingsText {
  bool file_readable = false;
  int read_error = 0;  // errno when the file could not be read (ENOENT: missing)
  // "Serial": the body as doGetNvramSection gives it (at most 511 characters).
  ReadText<512> serial;
  int serial_headers = 0;  // headers naming "Serial" exactly
  // The first header whose name is "Serial" in other letters case, e.g. "serial".
  std::array<char, 64> serial_lookalike{};
  ReadText<64> wan_mode;      // "WAN" "mode", as the daemon reads it (63 characters)
  ReadText<64> debug_serial;  // "Debug" "serial"
  std::array<ReadText<1024>, ipsec_key_count> ipsec{};
  // "Link": its body (for keys sergate does not know) and each key's value,
  // in the order of link_keys, as sergate reads them (63 characters).
  ReadText<512> link_body;
  std::array<ReadText<64>, link_keys.size()> link{};
  // "Modbus": the same for the gateway mode's section.
  ReadText<512> modbus_body;
  std::array<ReadText<64>, modbus::setting_keys.size()> modbus{};
};

// Reads the settings file at `path`. A missing or unreadable file (a folder
// included) leaves everything not found, with the reason in read_error.
void read_settings(const char* path, SettingsText& out);

// Looks through the section headers of INI text read from `fd`: how many name
// `exact` exactly, and the first whose name equals it but for letter case
// (copied into `lookalike`, cut to fit).
void scan_headers(int fd, std::string_view exact, int& exact_count,
                  std::array<char, 64>& lookalike);

// The key of a "key=value" line of a section's body, blanks trimmed; empty
// for blank lines and comments.
std::string_view line_key(std::string_view line);

}  // namespace gatesettings
