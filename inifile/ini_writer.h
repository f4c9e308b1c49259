// The write side: copies an INI file with one key stored, leaving every line
// it does not touch byte for byte as it was.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "fd_io.h"

namespace ini {

struct Entry {
  std::string_view section;
  std::string_view key;
  std::string_view value;  // accepted by valid_section/valid_key/valid_value
};

// The most entries one update stores.
inline constexpr std::size_t max_entries = 64;

// Writes `in` (nullptr: no file yet) to `out` with the entry stored: the first
// key line the reader would find is replaced; otherwise the key is added after
// the last entry of the section's first appearance; otherwise the section is
// added at the end. New lines take the file's line end (LF or CRLF). Reads
// `in` twice. Returns false when reading failed; `out` reports its own errors.
bool copy_with_entry(FdReader* in, FdWriter& out, const Entry& entry);

// The same for 1 to max_entries entries of one section with distinct keys,
// stored at once: each key replaced where the reader finds it, the keys not
// there yet added after the section's last entry in the order given (or the
// section added at the end with them). False too for an empty or oversized
// batch.
bool copy_with_entries(FdReader* in, FdWriter& out, std::span<const Entry> entries);

// What ini_puts removes: one key of a section, or (key empty) the section.
struct Removal {
  std::string_view section;
  std::string_view key;
};

// Writes `in` to `out` without the removed lines: every key line naming the
// key in every appearance of the section, or every appearance of the section
// from its header up to the next header. `classify` is a second reader of the
// same file (positioned at its start) that goes ahead one line at a time.
bool copy_without(FdReader& in, FdReader& classify, FdWriter& out, const Removal& removal);

// A section whose body is one record line (accepted by valid_record).
struct Record {
  std::string_view section;
  std::string_view line;
};

enum class RecordCopy { copied, read_failed, section_repeated };

// Writes `in` (nullptr: no file yet) to `out` with the section's body made of
// the one record line: the lines from the section's header through its last
// entry are replaced by the record (comments and blank lines after the last
// entry stay); a section without entries gets the record after its header; a
// missing section is added at the end. A section that appears more than once
// is left to the person editing the file (section_repeated, nothing written).
RecordCopy copy_with_record(FdReader* in, FdWriter& out, const Record& record);

}  // namespace ini
