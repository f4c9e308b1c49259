// Writes the settings file with a new "Serial" record through the INI
// library's own file update, so gateconf and every other writer of the file
// (the web form, a factory reset) take turns on one lock and a power cut
// leaves the old file or the new one.
#pragma once

#include <string_view>

namespace gatesettings {

struct WriteResult {
  bool ok = false;
  bool created = false;  // there was no file: it was created (mode 0600)
  int error = 0;         // errno of the step that failed
};

// A settings file that is a symbolic link is written through to its target:
// the link stays. The record must be one line.
[[nodiscard]] WriteResult write_serial_record(const char* path, std::string_view record);

}  // namespace gatesettings
