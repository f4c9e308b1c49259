#include "device_path.h"

#include <cstdlib>
#include <cstring>

namespace device {

std::string_view root() {
  const char* value = std::getenv("DEVICE_ROOT");
  if (value == nullptr) {
    return {};
  }
  std::string_view root_dir{value};
  // "/" and "dir/" add nothing but a doubled slash.
  while (!root_dir.empty() && root_dir.back() == '/') {
    root_dir.remove_suffix(1);
  }
  return root_dir;
}

Path::Path(std::string_view absolute) {
  const std::string_view prefix = root();
  if (prefix.size() + absolute.size() >= text_.size() ||
      absolute.find('\0') != std::string_view::npos) {
    return;
  }
  // An empty view may carry a null pointer, which memcpy must not see.
  if (!prefix.empty()) {
    std::memcpy(text_.data(), prefix.data(), prefix.size());
  }
  if (!absolute.empty()) {
    std::memcpy(text_.data() + prefix.size(), absolute.data(), absolute.size());
  }
  len_ = prefix.size() + absolute.size();
  text_[len_] = '\0';
  ok_ = true;
}

bool ShellCommand::put(char c) {
  if (!ok_ || len_ + 1 >= text_.size()) {
    ok_ = false;
    return false;
  }
  text_[len_++] = c;
  text_[len_] = '\0';
  return true;
}

ShellCommand& ShellCommand::text(std::string_view fixed) {
  for (const char c : fixed) {
    put(c);
  }
  return *this;
}

ShellCommand& ShellCommand::path(std::string_view absolute) {
  const Path resolved{absolute};
  if (!resolved.ok()) {
    ok_ = false;
    return *this;
  }
  // Single quotes keep every byte literal; a quote itself becomes '\''.
  put('\'');
  for (const char c : resolved.view()) {
    if (c == '\'') {
      text("'\\''");
    } else {
      put(c);
    }
  }
  put('\'');
  return *this;
}

}  // namespace device
