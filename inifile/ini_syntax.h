// The syntax of our INI files, decided byte by byte so that lines of any
// length stream through fixed buffers:
//   - a line ends at LF; a CR right before the LF belongs to the line end;
//   - blanks (space, tab) before the first character of a line are ignored;
//   - ";" or "#" first: a comment; nothing: a blank line;
//   - "[" first: a section header; its name is everything up to the first "]",
//     compared exactly; text after the "]" is ignored; without "]" the header
//     matches no name;
//   - any other line is an entry: with a "=" it is a key line, the key being
//     the text before the first "=" without blanks at either end, the value
//     the text after it without blanks at either end and, when it then starts
//     and ends with a double quote, without those two quotes; an entry with no
//     "=" is a bare record line (only a section's body shows it).
#pragma once

#include <cstddef>
#include <string_view>

namespace ini {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

enum class LineKind { blank, comment, header, entry };
enum class LineEnd { none, lf, crlf };

// What one byte of a line turned out to be.
enum class ByteRole {
  other,  // leading blank, comment, header
  entry,  // a byte of an entry line from its first non-blank on
  value,  // an entry byte that belongs to the value (after "=" and blanks)
};

// Follows one line at a time and tells whether it is a header naming
// `section` or a key line naming `key`.
class LineScanner {
 public:
  LineScanner(std::string_view section, std::string_view key) : section_(section), key_(key) {}

  void start_line();
  ByteRole feed(char c);

  LineKind kind() const { return kind_; }
  // Valid at the end of the line.
  bool names_section() const { return kind_ == LineKind::header && section_match_; }
  // Valid from the "=" on.
  bool names_key() const { return has_equals_ && key_match_; }

 private:
  enum class Phase { leading, header_name, key, value_leading, value, rest };

  void key_byte(char c);

  std::string_view section_;
  std::string_view key_;
  Phase phase_ = Phase::leading;
  LineKind kind_ = LineKind::blank;
  std::size_t matched_ = 0;         // bytes of the name matched so far
  std::size_t pending_blanks_ = 0;  // blanks inside the key, kept only if more follows
  bool pending_match_ = true;       // whether those blanks match the name
  bool section_match_ = false;
  bool key_match_ = true;
  bool has_equals_ = false;
};

// Splits a byte stream into lines: on_byte(c) for each byte of a line's
// content, on_end(LineEnd) at the end of each line (LineEnd::none for a last
// line without LF). Returns false when the reader failed.
template <typename Reader, typename OnByte, typename OnEnd>
bool for_each_line(Reader& reader, OnByte&& on_byte, OnEnd&& on_end) {
  bool held_cr = false;  // a CR is content unless an LF follows
  bool line_open = false;
  for (int next = reader.get(); next >= 0; next = reader.get()) {
    const char c = static_cast<char>(next);
    if (c == '\n') {
      on_end(held_cr ? LineEnd::crlf : LineEnd::lf);
      held_cr = false;
      line_open = false;
      continue;
    }
    line_open = true;
    if (held_cr) {
      on_byte('\r');
    }
    held_cr = c == '\r';
    if (!held_cr) {
      on_byte(c);
    }
  }
  if (held_cr) {
    on_byte('\r');
  }
  if (line_open) {
    on_end(LineEnd::none);
  }
  return !reader.failed();
}

// Copies a value as the reader sees it into a caller's buffer: blanks at
// either end dropped, one pair of enclosing double quotes removed, cut to
// fit. Fed the value bytes in order, from the first non-blank on.
class ValueCopy {
 public:
  // `size` > 0: the buffer's size, room for the ending NUL included.
  ValueCopy(char* buf, std::size_t size) : buf_(buf), size_(size) {}

  void put(char c);
  // Ends the value with a NUL and gives its length.
  std::size_t finish();

 private:
  char* buf_;
  std::size_t size_;
  std::size_t stored_ = 0;  // raw bytes kept, up to size_ of them
  std::size_t seen_ = 0;
  std::size_t trimmed_ = 0;  // length up to the last non-blank
  char first_ = 0;
  char last_ = 0;  // the last non-blank
};

// Whether a value must be written inside double quotes to read back exactly.
bool needs_quotes(std::string_view value);

// Whether ini_puts may write these names and this value (see ini_file.h).
bool valid_section(std::string_view section);
bool valid_key(std::string_view key);
bool valid_value(std::string_view value);
// Whether ini_putrecord may write this line (see ini_file.h).
bool valid_record(std::string_view line);

}  // namespace ini
