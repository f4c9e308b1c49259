// A line of text composed in a fixed buffer, cut to fit: the messages and
// descriptions of gateconf are built without dynamic allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace gatesettings {

class TextLine {
 public:
  // Appends printf-style text; what does not fit is cut.
  TextLine& add(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Appends the text in double quotes, control bytes shown as "?".
  TextLine& quoted(std::string_view text);
  [[nodiscard]] std::string_view view() const { return {text_.data(), len_}; }
  [[nodiscard]] const char* c_str() const { return text_.data(); }
  void clear();

 private:
  std::array<char, 384> text_{};
  std::size_t len_ = 0;
};

// printf to a stream. A failed write sets the stream's error flag, which the
// program checks once at its end (print_failed).
void print(std::FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Flushes the stream; true when any write to it failed.
bool print_failed(std::FILE* out);

}  // namespace gatesettings
