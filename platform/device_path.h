// Every absolute device path goes through here. On the device DEVICE_ROOT is
// unset and a path stays exactly what it is; on a PC the variable names the
// folder that stands for the device's "/", so tests and the demo never touch
// the machine's own files.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace device {

inline constexpr std::size_t max_path = 4096;

// The device root: DEVICE_ROOT, or "" (meaning "/") when unset or empty.
std::string_view root();

// An absolute device path resolved under the device root. ok() is false when
// the result does not fit; c_str() is then "".
class Path {
 public:
  explicit Path(std::string_view absolute);
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const char* c_str() const { return text_.data(); }
  [[nodiscard]] std::string_view view() const { return {text_.data(), len_}; }

 private:
  std::array<char, max_path> text_{};
  std::size_t len_ = 0;
  bool ok_ = false;
};

// A shell command assembled from fixed text and device paths. Paths are
// resolved under the device root and single-quoted, so a root holding blanks
// or quotes cannot change what the command does.
class ShellCommand {
 public:
  ShellCommand& text(std::string_view fixed);
  ShellCommand& path(std::string_view absolute);
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const char* c_str() const { return text_.data(); }
  [[nodiscard]] std::string_view view() const { return {text_.data(), len_}; }

 private:
  bool put(char c);
  std::array<char, max_path> text_{};
  std::size_t len_ = 0;
  bool ok_ = true;
};

}  // namespace device
