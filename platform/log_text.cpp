/*
 * Turns raw bytes into a bounded printable C string, copying printable ASCII and writing every
 * other byte as a four-character hex escape.
 */
#include "log_text.h"

namespace log_text {

std::string_view escape(std::span<const uint8_t> bytes, std::span<char> out) {
  if (out.empty()) {
    return {};
  }
  constexpr char hex[] = "0123456789abcdef";
  const std::size_t room = out.size() - 1;  // the NUL
  std::size_t len = 0;
  for (const uint8_t byte : bytes) {
    const bool printable = byte >= 0x20 && byte < 0x7f;
    const std::size_t width = printable ? 1 : 4;
    // Stops at the first item that does not fit, even if later printable bytes would: with room 6,
    // "AB\nCD" gives "AB\x0a".
    if (len + width > room) {
      break;
    }
    if (printable) {
      out[len++] = static_cast<char>(byte);
    } else {
      out[len++] = '\\';
      out[len++] = 'x';
      out[len++] = hex[byte >> 4];
      out[len++] = hex[byte & 0x0f];
    }
  }
  out[len] = '\0';
  return {out.data(), len};
}

}  // namespace log_text
