/*
 * Reads the names value from the ini file at path into out, leaving it empty when that fails.
 */
#include "device_names.h"

#include "ini_file.h"

namespace webform {

void read_device_names(const char* path, std::span<char> out) {
  if (out.empty()) {
    return;
  }
  out[0] = '\0';
  if (path == nullptr ||
      ini_readvalue(names_section, names_key, out.data(), static_cast<int>(out.size()), path) < 0) {
    out[0] = '\0';
  }
}

}  // namespace webform
