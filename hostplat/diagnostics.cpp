// Diagnostics: hex and ASCII traces of data in flight, and binary dumps.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <span>

#include "daemon_exports.h"
#include "device_path.h"
#include "host_io.h"
#include "orlune.h"

namespace {

constexpr std::size_t bytes_per_line = 16;

char printable(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
}

// One trace line: offset, the bytes in hex (a gap after the eighth), then the
// same bytes as text with non-printable ones shown as '.'.
//   0010  48 65 6c 6c 6f 0d 0a                                |Hello..|
void dump_line(std::size_t offset, std::span<const unsigned char> bytes) {
  std::array<char, 128> line{};
  // The offset is at most 8 hex digits: the count is an int.
  auto len = static_cast<std::size_t>(std::snprintf(line.data(), line.size(), "%04zx ", offset));
  const auto put = [&line, &len](char c) {
    if (len + 1 < line.size()) {
      line[len++] = c;
    }
  };
  constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes_per_line; ++i) {
    put(' ');
    if (i == bytes_per_line / 2) {
      put(' ');
    }
    if (i < bytes.size()) {
      put(hex[bytes[i] >> 4]);
      put(hex[bytes[i] & 0x0f]);
    } else {
      put(' ');
      put(' ');
    }
  }
  put(' ');
  put(' ');
  put('|');
  for (const unsigned char byte : bytes) {
    put(printable(byte));
  }
  put('|');
  line[len] = '\0';
  ORLUNE_printf("%s", line.data());
}

}  // namespace

extern "C" void packet_dump(const char* label, int count, const unsigned char* bytes) {
  ORLUNE_printf("%s: %d bytes", label != nullptr ? label : "", count);
  if (count <= 0 || bytes == nullptr) {
    return;
  }
  const std::span<const unsigned char> all{bytes, static_cast<std::size_t>(count)};
  for (std::size_t offset = 0; offset < all.size(); offset += bytes_per_line) {
    const std::size_t n = std::min(bytes_per_line, all.size() - offset);
    dump_line(offset, all.subspan(offset, n));
  }
}

extern "C" int makebinfile(const char* path, const unsigned char* bytes, int count) {
  if (path == nullptr || count < 0 || (bytes == nullptr && count > 0)) {
    return -1;
  }
  const device::Path file{path};
  if (!file.ok()) {
    return -1;
  }
  UniqueFd fd{::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (!fd.ok()) {
    return -1;
  }
  const std::span<const char> data{reinterpret_cast<const char*>(bytes),
                                   static_cast<std::size_t>(count)};
  if (!hostplat::write_all(fd.get(), data)) {
    return -1;
  }
  return ::close(fd.release()) == 0 ? 0 : -1;
}
