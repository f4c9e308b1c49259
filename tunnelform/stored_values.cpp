#include "stored_values.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "ipsec_settings.h"
#include "query_string.h"

namespace tunnelform {
namespace {

constexpr std::string_view json_header =
    "Content-Type: application/json\n"
    "Cache-Control: no-store\n"
    "X-Content-Type-Options: nosniff\n\n";

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;  // the client went away
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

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
