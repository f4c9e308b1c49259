// Writes the settings file with a new "Serial" record, the way the INI
// library writes it: under the lock file beside it (".<name>.lock") that
// every writer of the file takes, into a new file beside it that is flushed and renamed
// over the old one, so a power cut leaves the old file or the new one.
#pragma once

#include <string_view>

namespace gateconf {

struct WriteResult {
  bool ok = false;
  bool created = false;  // there was no file: it was created (mode 0600)
  int error = 0;         // errno of the step that failed
};

// A settings file that is a symbolic link is written through to its target:
// the link stays. The record must be one line.
[[nodiscard]] WriteResult write_serial_record(const char* path, std::string_view record);

}  // namespace gateconf
