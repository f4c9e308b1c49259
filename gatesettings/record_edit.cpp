/*
 * Rewrites settings text into a caller's buffer with the [Serial] section's record replaced.
 * line_at splits off one line at a given offset and classifies it. replace_serial_record walks the
 * file with it twice. The first pass counts [Serial] headers and checks whether the section has a
 * record line. The second pass copies each line into Output, which reports too_large rather than
 * writing past the buffer.
 */
#include "record_edit.h"

#include <algorithm>

namespace gatesettings {

namespace {

// Views are cut with their constructor, not substr(): substr's range check
// would link the C++ runtime's exception code (and its non-LFS open()) in.
enum class LineKind { blank, comment, header, record };

struct Line {
  std::string_view text;    // without its ending
  std::string_view ending;  // "\n", "\r\n" or "" for a last line without one
  LineKind kind = LineKind::blank;
  std::string_view header;  // the name between "[" and "]" of a header
};

// Classification uses the text trimmed of blanks, while the line's own bytes stay untouched. A
// '\r' belongs to the ending only when a '\n' follows it, but the trim also drops a trailing '\r',
// so a last line "[Serial]\r" is still a header. For example, "  [Serial] x\r\n" gives text "
// [Serial] x", ending "\r\n", kind header and header "Serial". The name runs from after '[' to the
// first ']', and anything after it is ignored. A '[' with no ']' anywhere makes the line a record.
Line line_at(std::string_view file, std::size_t at) {
  Line line;
  const std::size_t lf = file.find('\n', at);
  const std::size_t end = lf == std::string_view::npos ? file.size() : lf;
  line.text = std::string_view{file.data() + at, end - at};
  line.ending =
      lf == std::string_view::npos ? std::string_view{} : std::string_view{file.data() + lf, 1};
  if (!line.text.empty() && line.text.back() == '\r' && !line.ending.empty()) {
    line.text.remove_suffix(1);
    line.ending = std::string_view{file.data() + lf - 1, 2};
  }
  std::string_view body = line.text;
  while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) {
    body.remove_prefix(1);
  }
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\r')) {
    body.remove_suffix(1);
  }
  const std::size_t close = body.find(']');
  if (body.empty()) {
    line.kind = LineKind::blank;
  } else if (body.front() == ';' || body.front() == '#') {
    line.kind = LineKind::comment;
  } else if (body.front() == '[' && close != std::string_view::npos) {
    line.kind = LineKind::header;
    line.header = std::string_view{body.data() + 1, close - 1};
  } else {
    line.kind = LineKind::record;
  }
  return line;
}

// Appends to a fixed buffer; remembers when something did not fit.
class Output {
 public:
  explicit Output(std::span<char> out) : out_(out) {}
  void add(std::string_view text) {
    // size_ never exceeds the buffer, so this subtraction cannot wrap. A text that does not fit is
    // dropped whole, and once that has happened result() reports too_large whatever is added
    // later.
    if (text.size() > out_.size() - size_) {
      full_ = true;
      return;
    }
    std::copy(text.begin(), text.end(), out_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += text.size();
  }
  [[nodiscard]] Edit result() const {
    return full_ ? Edit{EditOutcome::too_large, 0} : Edit{EditOutcome::done, size_};
  }

 private:
  std::span<char> out_;
  std::size_t size_ = 0;
  bool full_ = false;
};

}  // namespace

Edit replace_serial_record(std::string_view file, std::string_view record, std::span<char> out) {
  // First pass: where [Serial] starts and whether it holds a record line.
  int headers = 0;
  bool has_record = false;
  bool inside = false;
  for (std::size_t at = 0; at < file.size();) {
    const Line line = line_at(file, at);
    // This steps onto the next line's first byte. A line without an ending is the file's last,
    // hence the break below.
    at += line.text.size() + line.ending.size();
    if (line.kind == LineKind::header) {
      inside = line.header == "Serial";
      headers += inside ? 1 : 0;
    } else if (inside && line.kind == LineKind::record) {
      has_record = true;
    }
    if (line.ending.empty()) {
      break;
    }
  }
  // The function returns before Output exists, so `out` is untouched on serial_twice.
  if (headers > 1) {
    return {EditOutcome::serial_twice, 0};
  }

  Output output{out};
  inside = false;
  bool written = false;
  bool ends_with_lf = true;
  for (std::size_t at = 0; at < file.size();) {
    const Line line = line_at(file, at);
    at += line.text.size() + line.ending.size();
    // Tracks whether the output so far ends in a line break, so that a section appended at the end
    // starts on a line of its own.
    ends_with_lf = !line.ending.empty();
    if (line.kind == LineKind::header) {
      inside = line.header == "Serial";
    }
    if (inside && line.kind == LineKind::record) {
      if (!written) {
        output.add(record);
        // The new record keeps the replaced line's ending; a last line that had none gets "\n".
        output.add(line.ending.empty() ? "\n" : line.ending);
        ends_with_lf = true;
        written = true;
      }
      continue;  // further record lines of the section go
    }
    output.add(line.text);
    output.add(line.ending);
    // The record goes right after the header only when the section has no record line at all. If
    // that header was the file's last line with no ending, a "\n" comes first.
    if (inside && line.kind == LineKind::header && !has_record) {
      output.add(line.ending.empty() ? "\n" : "");
      output.add(record);
      output.add(line.ending.empty() ? "\n" : line.ending);
      ends_with_lf = true;
      written = true;
    }
    if (line.ending.empty()) {
      break;
    }
  }
  // Reached only when the file has no [Serial] header. An empty file becomes "[Serial]\n" plus the
  // record plus "\n". A file ending in text without '\n' gets a "\n" first.
  if (!written) {
    if (!ends_with_lf) {
      output.add("\n");
    }
    output.add("[Serial]\n");
    output.add(record);
    output.add("\n");
  }
  return output.result();
}

}  // namespace gatesettings
