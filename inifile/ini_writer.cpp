#include "ini_writer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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

// Where an entry goes, found by a first pass over the file.
struct Plan {
  std::size_t replace_line = no_line;  // the key line to replace
  LineEnd replace_end = LineEnd::lf;
  std::size_t insert_after = no_line;  // the section's last entry, or its header
  FileShape shape;
};

// The plans of a batch, one per entry.
using Plans = std::array<Plan, max_entries>;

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
  skip_byte_order_mark(in);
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

void put_section(FdWriter& out, std::span<const Entry> entries, LineEnd end = LineEnd::lf) {
  out.put('[');
  out.put(entries.front().section);
  out.put(']');
  out.put(text_of(end));
  for (const Entry& entry : entries) {
    put_entry(out, entry, end);
  }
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

bool copy_with_entries(FdReader* in, FdWriter& out, std::span<const Entry> entries) {
  if (entries.empty() || entries.size() > max_entries) {
    return false;
  }
  if (in == nullptr) {
    put_section(out, entries);
    return true;
  }
  Plans plans;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    if (!make_plan(*in, entries[j], plans[j]) || !in->rewind()) {
      return false;
    }
  }
  // Every entry names the same section: one place for the keys to add.
  const FileShape& shape = plans[0].shape;
  const std::size_t insert_after = plans[0].insert_after;
  bool any_added = false;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    any_added = any_added || plans[j].replace_line == no_line;
  }
  bool open_end = false;     // what was written so far ends inside a line
  bool open_end_cr = false;  // ... right after a CR of the file's own
  const auto close_line = [&] {
    if (open_end) {
      out.put(open_end_cr ? text_of(LineEnd::crlf) : text_of(shape.style));
    }
  };
  for (std::size_t line = 0;; ++line) {
    std::size_t replaced = no_line;
    for (std::size_t j = 0; j < entries.size(); ++j) {
      replaced = plans[j].replace_line == line ? j : replaced;
    }
    bool had_lf = false;
    if (replaced != no_line) {
      pass_line(*in, nullptr, had_lf);
      put_entry(out, entries[replaced], plans[replaced].replace_end);
      open_end = plans[replaced].replace_end == LineEnd::none;
      open_end_cr = false;
    } else if (pass_line(*in, &out, had_lf)) {
      open_end = !had_lf;
      open_end_cr = open_end && shape.open_end_cr;
    } else {
      break;
    }
    if (line == insert_after && any_added) {
      close_line();
      open_end = false;
      for (std::size_t j = 0; j < entries.size(); ++j) {
        if (plans[j].replace_line == no_line) {
          put_entry(out, entries[j], shape.style);
        }
      }
    }
  }
  if (insert_after == no_line && any_added) {
    close_line();
    std::array<Entry, max_entries> added;
    std::size_t count = 0;
    for (std::size_t j = 0; j < entries.size(); ++j) {
      if (plans[j].replace_line == no_line) {
        added[count++] = entries[j];
      }
    }
    put_section(out, std::span<const Entry>(added.data(), count), shape.style);
  }
  return !in->failed();
}

bool copy_with_entry(FdReader* in, FdWriter& out, const Entry& entry) {
  return copy_with_entries(in, out, std::span<const Entry>(&entry, 1));
}

bool copy_without(FdReader& in, FdReader& classify, FdWriter& out, const Removal& removal) {
  LineScanner scanner(removal.section, removal.key);
  bool in_section = false;
  skip_byte_order_mark(classify);
  for (;;) {
    // The classifying reader goes through the line first, so its fate is
    // known before any of it is copied, however long it is.
    scanner.start_line();
    for (int next = classify.get(); next >= 0 && next != '\n'; next = classify.get()) {
      scanner.feed(static_cast<char>(next));
    }
    bool had_lf = false;
    const bool dropped = [&] {
      if (scanner.kind() == LineKind::header) {
        in_section = scanner.names_section();
        return in_section && removal.key.empty();
      }
      if (!in_section) {
        return false;
      }
      return removal.key.empty() || (scanner.kind() == LineKind::entry && scanner.names_key());
    }();
    if (!pass_line(in, dropped ? nullptr : &out, had_lf)) {
      break;
    }
  }
  return !in.failed() && !classify.failed();
}

}  // namespace ini
