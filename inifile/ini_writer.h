// The write side: copies an INI file with one key stored, leaving every line
// it does not touch byte for byte as it was.
#pragma once

#include <string_view>

#include "fd_io.h"

namespace ini {

struct Entry {
  std::string_view section;
  std::string_view key;
  std::string_view value;  // accepted by valid_section/valid_key/valid_value
};

// Writes `in` (nullptr: no file yet) to `out` with the entry stored: the first
// key line the reader would find is replaced; otherwise the key is added after
// the last entry of the section's first appearance; otherwise the section is
// added at the end. New lines take the file's line end (LF or CRLF). Reads
// `in` twice. Returns false when reading failed; `out` reports its own errors.
bool copy_with_entry(FdReader* in, FdWriter& out, const Entry& entry);

}  // namespace ini
