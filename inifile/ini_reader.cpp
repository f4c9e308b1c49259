#include "ini_reader.h"

#include <climits>

#include "fd_io.h"
#include "ini_syntax.h"

namespace ini {

namespace {

// Collects the trimmed body lines of a section into a caller's buffer.
class BodyCopy {
 public:
  BodyCopy(char* buf, std::size_t size) : buf_(buf), size_(size) {}

  // Drops the blanks that ended the previous line.
  void start_line() {
    length_ = kept_;
    line_started_ = false;
  }
  // Bytes of an entry line, from its first non-blank on.
  void put(char c) {
    if (!line_started_) {
      if (lines_ > 0) {
        store('\n');
      }
      line_started_ = true;
      ++lines_;
    }
    store(c);
    if (!is_blank(c)) {
      kept_ = length_;
    }
  }
  std::size_t finish() {
    start_line();
    // Cut to fit right after a line's LF: the body never ends in one.
    while (length_ > 0 && buf_[length_ - 1] == '\n') {
      --length_;
    }
    buf_[length_] = '\0';
    return length_;
  }

 private:
  void store(char c) {
    if (length_ + 1 < size_) {
      buf_[length_++] = c;
    }
  }

  char* buf_;
  std::size_t size_;
  std::size_t length_ = 0;
  std::size_t kept_ = 0;  // length up to the last non-blank
  std::size_t lines_ = 0;
  bool line_started_ = false;
};

int as_result(std::size_t length) {
  return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

}  // namespace

int read_value(int fd, std::string_view section, std::string_view key, char* buf,
               std::size_t size) {
  buf[0] = '\0';
  FdReader reader(fd);
  LineScanner scanner(section, key);
  ValueCopy copy(buf, size);
  bool in_section = false;
  bool copying = false;
  bool found = false;
  scanner.start_line();
  skip_byte_order_mark(reader);
  const bool read_ok = for_each_line(
      reader,
      [&](char c) {
        if (found && !copying) {
          return;  // the first of two equal keys wins
        }
        const ByteRole role = scanner.feed(c);
        if (role != ByteRole::value || !in_section || !scanner.names_key()) {
          return;
        }
        copying = found = true;
        copy.put(c);
      },
      [&](LineEnd) {
        if (scanner.kind() == LineKind::header) {
          in_section = scanner.names_section();
        }
        // A key with an empty value has no value bytes.
        if (!found && in_section && scanner.names_key()) {
          found = true;
        }
        copying = false;
        scanner.start_line();
      });
  if (!read_ok || !found) {
    buf[0] = '\0';
    return -1;
  }
  return as_result(copy.finish());
}

int read_section(int fd, std::string_view section, char* buf, std::size_t size) {
  buf[0] = '\0';
  FdReader reader(fd);
  LineScanner scanner(section, {});
  BodyCopy body(buf, size);
  bool in_section = false;
  bool found = false;
  scanner.start_line();
  skip_byte_order_mark(reader);
  const bool read_ok = for_each_line(
      reader,
      [&](char c) {
        if (scanner.feed(c) != ByteRole::other && in_section) {
          body.put(c);
        }
      },
      [&](LineEnd) {
        if (scanner.kind() == LineKind::header) {
          in_section = scanner.names_section();
          found = found || in_section;
        }
        body.start_line();
        scanner.start_line();
      });
  if (!read_ok || !found) {
    buf[0] = '\0';
    return -1;
  }
  return as_result(body.finish());
}

int read_section_name(int fd, std::size_t index, char* buf, std::size_t size) {
  buf[0] = '\0';
  FdReader reader(fd);
  enum class Phase { leading, name, rest } phase = Phase::leading;
  std::size_t headers = 0;  // complete headers before this line
  std::size_t length = 0;
  bool closed = false;  // this line is a header with its "]"
  bool named = false;   // ... and a name of at least one character
  bool found = false;
  skip_byte_order_mark(reader);
  const bool read_ok = for_each_line(
      reader,
      [&](char c) {
        switch (phase) {
          case Phase::leading:
            if (!is_blank(c)) {
              phase = c == '[' ? Phase::name : Phase::rest;
            }
            return;
          case Phase::name:
            if (c == ']') {
              closed = true;
              phase = Phase::rest;
              return;
            }
            named = true;
            if (!found && headers == index && length + 1 < size) {
              buf[length++] = c;
            }
            return;
          case Phase::rest:
            return;
        }
      },
      [&](LineEnd) {
        if (closed && named && !found) {
          found = headers == index;
          ++headers;
        }
        if (!found) {
          length = 0;
        }
        phase = Phase::leading;
        closed = false;
        named = false;
      });
  if (!read_ok || !found) {
    buf[0] = '\0';
    return 0;
  }
  buf[length] = '\0';
  return as_result(length);
}

}  // namespace ini
