// The reply on standard output, written in pieces from fixed buffers. Once
// the web server stops taking it (the client went away), the rest is skipped.
#pragma once

#include <string_view>

namespace webform {

class CgiOutput {
 public:
  explicit CgiOutput(int fd) : fd_(fd) {}

  void text(std::string_view text);
  // Text inside a JSON string, escaped.
  void json_text(std::string_view value);
  // Text inside an HTML element or attribute, escaped.
  void html_text(std::string_view value);
  // A whole file (the page header and footer); false, with nothing written,
  // when it cannot be opened.
  bool file(const char* path);
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = true;
};

}  // namespace webform
