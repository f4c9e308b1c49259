// What the IPsec settings page shows: the values the settings file holds, as
// a small JSON object that the page's script fetches with a plain GET of
// tunnelform (no query string) and fills into its fields. It is read-only and
// works behind any web server, server-side includes or not. The pre-shared
// key itself is never sent: only whether one is stored ("psk_set"), so that
// a browser, its cache or a script on the page never holds it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "json_text.h"

namespace tunnelform {

// The settings file's values, read through this so the page is built and
// tested without one.
class SettingsReader {
 public:
  // Copies the value of the key in the section "IPsec" into `out` (ending
  // zero included, cut to fit); false when the file or the key is missing.
  virtual bool get(const char* key, std::span<char> out) = 0;

 protected:
  ~SettingsReader() = default;
};

// The key whose value never leaves the device.
inline constexpr std::string_view secret_key = "psk";

// The settings' values are written with webform's JSON escaping.
using webform::escape_json;

// Writes the reply to out_fd: the CGI header (JSON, not to be cached) and
// {"modegc":"1",...,"psk_set":true}, the keys in table order, the stored
// keys only, the pre-shared key replaced by "psk_set".
void write_stored_values(int out_fd, SettingsReader& settings);

}  // namespace tunnelform
