/*
 * Builds gateconf's message lines in a fixed 384-byte buffer through vsnprintf, cutting whatever
 * does not fit, and prints to streams whose write failures are checked once, through print_failed.
 */
#include "text_line.h"

#include <cstdarg>
#include <cstdio>

namespace gatesettings {

TextLine& TextLine::add(const char* format, ...) {
  // room counts the terminating NUL, so with a room of 1 only the NUL fits and nothing is
  // appended.
  const std::size_t room = text_.size() - len_;
  if (room <= 1) {
    return *this;
  }
  va_list args;
  va_start(args, format);
  const int wanted = std::vsnprintf(text_.data() + len_, room, format, args);
  va_end(args);
  if (wanted > 0) {
    // vsnprintf returns the length it wanted, not what it wrote; len_ stops at room - 1 so the NUL
    // stays. With room 5 and 9 wanted, 4 characters are added.
    len_ += static_cast<std::size_t>(wanted) < room ? static_cast<std::size_t>(wanted) : room - 1;
  }
  return *this;
}

TextLine& TextLine::quoted(std::string_view text) {
  add("\"");
  for (const char c : text) {
    // Bytes below 0x20 and DEL become '?' so a finding stays one printable line.
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    add("%c", control ? '?' : c);
  }
  return add("\"");
}

void print(std::FILE* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The result is not needed: a failure sets the stream's error flag.
  static_cast<void>(std::vfprintf(out, format, args));
  va_end(args);
}

bool print_failed(std::FILE* out) { return std::fflush(out) != 0 || std::ferror(out) != 0; }

void TextLine::clear() {
  text_.fill('\0');
  len_ = 0;
}

}  // namespace gatesettings
