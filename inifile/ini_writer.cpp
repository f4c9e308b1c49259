#include "ini_writer.h"

#include <cstddef>
#include <cstdint>

#include "ini_syntax.h"

namespace ini {

namespace {

constexpr std::size_t no_line = SIZE_MAX;

// How the file's lines end, for the lines a writer adds.
struct FileShape {
  LineEnd style = LineEnd::lf;  // line end for new lines: the file's first one
  bool ends_open = false;       // the last line has no line end
  bool open_end_cr = false;     // ... and its last byte is a CR
  bool style_known = false;
  char last_byte = 0;

  void line_end(LineEnd end) {
    if (!style_known && end != LineEnd::none) {
      style = end;
      style_known = true;
    }
    ends_open = end == LineEnd::none;
    open_end_cr = ends_open && last_byte == '\r';
  }
};

// Where the entry goes, found by a first pass over the file.
struct Plan {
  std::size_t replace_line = no_line;  // the key line to replace
  LineEnd replace_end = LineEnd::lf;
  std::size_t insert_after = no_line;  // the section's last entry, or its header
  FileShape shape;
};

std::string_view text_of(LineEnd end) {
  switch (end) {
    case LineEnd::none:
      return {};
    case LineEnd::lf:
      return "\n";
    case LineEnd::crlf:
      return "\r\n";
  }
  return {};
}

// One pass over the file: each line is classified by `scanner`, its end
// recorded in `shape`, then on_line(scanner, line number, its end) is called.
template <typename OnLine>
bool scan_lines(FdReader& in, LineScanner& scanner, FileShape& shape, OnLine&& on_line) {
  std::size_t line = 0;
  scanner.start_line();
  return for_each_line(
      in,
      [&](char c) {
        scanner.feed(c);
        shape.last_byte = c;
      },
      [&](LineEnd end) {
        on_line(line, end);
        shape.line_end(end);
        ++line;
        scanner.start_line();
      });
}

bool make_plan(FdReader& in, const Entry& entry, Plan& plan) {
  LineScanner scanner(entry.section, entry.key);
  bool in_section = false;
  bool section_seen = false;
  bool in_first_section = false;
  return scan_lines(in, scanner, plan.shape, [&](std::size_t line, LineEnd end) {
    if (scanner.kind() == LineKind::header) {
      in_section = scanner.names_section();
      in_first_section = in_section && !section_seen;
      if (in_first_section) {
        section_seen = true;
        plan.insert_after = line;
      }
    } else if (scanner.kind() == LineKind::entry) {
      if (in_first_section) {
        plan.insert_after = line;
      }
      if (in_section && scanner.names_key() && plan.replace_line == no_line) {
        plan.replace_line = line;
        plan.replace_end = end;
      }
    }
  });
}

// Copies (or with out == nullptr skips) one line and its line end. False when
// nothing was left to read.
bool pass_line(FdReader& in, FdWriter* out, bool& had_lf) {
  had_lf = false;
  bool any = false;
  for (std::string_view chunk = in.chunk(); !chunk.empty(); chunk = in.chunk()) {
    any = true;
    const std::size_t lf = chunk.find('\n');
    const std::size_t count = lf == std::string_view::npos ? chunk.size() : lf + 1;
    if (out != nullptr) {
      out->put(chunk.substr(0, count));
    }
    in.consume(count);
    if (lf != std::string_view::npos) {
      had_lf = true;
      break;
    }
  }
  return any;
}

void put_entry(FdWriter& out, const Entry& entry, LineEnd end) {
  out.put(entry.key);
  out.put('=');
  if (needs_quotes(entry.value)) {
    out.put('"');
    out.put(entry.value);
    out.put('"');
  } else {
    out.put(entry.value);
  }
  out.put(text_of(end));
}

void put_section(FdWriter& out, const Entry& entry, LineEnd end) {
  out.put('[');
  out.put(entry.section);
  out.put(']');
  out.put(text_of(end));
  put_entry(out, entry, end);
}

// The line end that closes a last line without one. A CR ending that line is
// part of its value: a lone LF after it would turn it into a CRLF line end.
std::string_view closing_of(const FileShape& shape) {
  return shape.open_end_cr ? text_of(LineEnd::crlf) : text_of(shape.style);
}

// Where the record goes, found by a first pass over the file.
struct RecordPlan {
  std::size_t header = no_line;      // the section's header
  std::size_t last_entry = no_line;  // its last entry line, if any
  bool repeated = false;
  FileShape shape;
};

bool make_record_plan(FdReader& in, std::string_view section, RecordPlan& plan) {
  LineScanner scanner(section, {});
  bool in_section = false;
  return scan_lines(in, scanner, plan.shape, [&](std::size_t line, LineEnd) {
    if (scanner.kind() == LineKind::header) {
      in_section = scanner.names_section();
      if (in_section) {
        plan.repeated = plan.repeated || plan.header != no_line;
        plan.header = plan.header == no_line ? line : plan.header;
      }
    } else if (scanner.kind() == LineKind::entry && in_section) {
      plan.last_entry = line;
    }
  });
}

void put_record_section(FdWriter& out, const Record& record, LineEnd end) {
  out.put('[');
  out.put(record.section);
  out.put(']');
  out.put(text_of(end));
  out.put(record.line);
  out.put(text_of(end));
}

}  // namespace

RecordCopy copy_with_record(FdReader* in, FdWriter& out, const Record& record) {
  if (in == nullptr) {
    put_record_section(out, record, LineEnd::lf);
    return RecordCopy::copied;
  }
  RecordPlan plan;
  if (!make_record_plan(*in, record.section, plan) || !in->rewind()) {
    return RecordCopy::read_failed;
  }
  if (plan.repeated) {
    return RecordCopy::section_repeated;
  }
  if (plan.header == no_line) {
    while (!in->chunk().empty()) {
      out.put(in->chunk());
      in->consume(in->chunk().size());
    }
    if (plan.shape.ends_open) {
      out.put(closing_of(plan.shape));
    }
    put_record_section(out, record, plan.shape.style);
    return in->failed() ? RecordCopy::read_failed : RecordCopy::copied;
  }
  // Lines after the header up to the last entry make way for the record.
  const std::size_t drop_to = plan.last_entry == no_line ? plan.header : plan.last_entry;
  bool had_lf = false;
  for (std::size_t line = 0;; ++line) {
    const bool dropped = line > plan.header && line <= drop_to;
    if (!pass_line(*in, dropped ? nullptr : &out, had_lf)) {
      break;
    }
    if (line == plan.header) {
      if (!had_lf) {
        out.put(closing_of(plan.shape));
      }
      out.put(record.line);
      out.put(text_of(plan.shape.style));
    }
  }
  return in->failed() ? RecordCopy::read_failed : RecordCopy::copied;
}

bool copy_with_entry(FdReader* in, FdWriter& out, const Entry& entry) {
  if (in == nullptr) {
    put_section(out, entry, LineEnd::lf);
    return true;
  }
  Plan plan;
  if (!make_plan(*in, entry, plan) || !in->rewind()) {
    return false;
  }
  if (plan.replace_line != no_line) {
    plan.insert_after = no_line;
  }
  bool had_lf = false;
  for (std::size_t line = 0;; ++line) {
    if (line == plan.replace_line) {
      pass_line(*in, nullptr, had_lf);
      put_entry(out, entry, plan.replace_end);
      continue;
    }
    if (!pass_line(*in, &out, had_lf)) {
      break;
    }
    if (line == plan.insert_after) {
      if (!had_lf) {
        out.put(closing_of(plan.shape));
      }
      put_entry(out, entry, plan.shape.style);
    }
  }
  if (plan.replace_line == no_line && plan.insert_after == no_line) {
    if (plan.shape.ends_open) {
      out.put(closing_of(plan.shape));
    }
    put_section(out, entry, plan.shape.style);
  }
  return !in->failed();
}

}  // namespace ini
