// Settings store: the device keeps its settings in an INI file, the same file
// the web interface writes. Values and section bodies are read through our
// INI library.
#include <cstring>

#include "device_path.h"
#include "ini_file.h"
#include "orlune.h"

namespace {

constexpr const char* settings_file = "/media/realroot/nvram.ini";

// doGetNvram's callers pass 64 or 512 bytes: never fill more than the smaller.
constexpr int value_buffer_size = 64;
// doGetNvramSection's callers pass 512 bytes.
constexpr int section_buffer_size = 512;

}  // namespace

extern "C" int doGetNvram(const char* section, const char* key, char* buf) {
  if (section == nullptr || key == nullptr || buf == nullptr) {
    return -1;
  }
  const device::Path path{settings_file};
  if (!path.ok()) {
    return -1;
  }
  if (ini_readvalue(section, key, buf, value_buffer_size, path.c_str()) < 0) {
    return -1;
  }
  // A longer value arrives cut to the buffer; report what the caller holds.
  return static_cast<int>(::strnlen(buf, value_buffer_size));
}

extern "C" int doGetNvramSection(const char* section, char* buf) {
  if (section == nullptr || buf == nullptr) {
    return -1;
  }
  const device::Path path{settings_file};
  if (!path.ok()) {
    return -1;
  }
  if (ini_readsection(section, buf, section_buffer_size, path.c_str()) < 0) {
    return -1;
  }
  return static_cast<int>(::strnlen(buf, section_buffer_size));
}
