#include "stored_values.h"

#include <array>
#include <cstddef>

#include "ipsec_settings.h"
#include "query_string.h"
#include "write_all.h"

namespace tunnelform {
namespace {

constexpr std::string_view json_header =
    "Content-Type: application/json\n"
    "Cache-Control: no-store\n"
    "X-Content-Type-Options: nosniff\n\n";

// Once the client went away every later piece fails as well: the reply just
// ends, so what each write gives back is not needed.
using webform::write_all;

}  // namespace

void write_stored_values(int out_fd, SettingsReader& settings) {
  // One value and its escaped form at a time; the page is written in pieces.
  std::array<char, value_size> value{};
  std::array<char, value_size * 6> escaped{};
  bool secret_set = false;
  write_all(out_fd, json_header);
  write_all(out_fd, "{");
  for (const char* key : ipsec_keys) {
    value.fill('\0');
    if (!settings.get(key, value)) {
      continue;
    }
    const std::string_view text{value.data()};
    if (key == secret_key) {
      secret_set = !text.empty();
      continue;
    }
    write_all(out_fd, "\"");
    write_all(out_fd, key);
    write_all(out_fd, "\":\"");
    write_all(out_fd, {escaped.data(), escape_json(text, escaped)});
    write_all(out_fd, "\",");
  }
  write_all(out_fd, secret_set ? "\"psk_set\":true}\n" : "\"psk_set\":false}\n");
}

}  // namespace tunnelform
